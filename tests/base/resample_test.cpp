#include "core/base/resample.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace owlore {
namespace {

// A rising tone with a burst of silence: what a sentence looks like to the filter.
std::vector<std::int16_t> chirp(int rate, double seconds) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const bool quiet = i > out.size() / 3 && i < out.size() / 2;
    out[i] = quiet ? 0 : static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * (200 + 2000 * t) * t));
  }
  return out;
}

// What converting a signal in one call to libsoxr gives, with our settings.
std::vector<std::int16_t> oneshot(const std::vector<std::int16_t>& in, int in_rate, int out_rate) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
  std::vector<std::int16_t> out(in.size() * out_rate / in_rate + 64);
  std::size_t done = 0;
  EXPECT_EQ(soxr_oneshot(in_rate, out_rate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io,
                         &quality, nullptr),
            nullptr);
  out.resize(done);
  return out;
}

// The converter is made once and used for sentence after sentence (in a
// fork, or in one process): each conversion must be the one-call result,
// whatever the converter converted before.
TEST(Resampler, EveryConversionIsTheOneCallResultWhateverCameBefore) {
  for (const int in_rate : {22050, 16000, 48000}) {
    SCOPED_TRACE(in_rate);
    Resampler resampler(in_rate, 24000);
    const auto first = chirp(in_rate, 1.3);
    const auto second = chirp(in_rate, 0.2);
    const auto expected_first = oneshot(first, in_rate, 24000);
    ASSERT_NEAR(static_cast<double>(expected_first.size()), 1.3 * 24000, 2);
    EXPECT_EQ(resampler.convert(first), expected_first);
    EXPECT_EQ(resampler.convert(second), oneshot(second, in_rate, 24000));
    EXPECT_EQ(resampler.convert(first), expected_first);

    // As a synthesizer gives it: pieces of uneven sizes, some tiny.
    std::vector<std::int16_t> pieced;
    std::size_t at = 0;
    for (std::size_t piece = 1; at < first.size(); piece = piece * 7 % 5003 + 1) {
      const std::size_t n = std::min(piece, first.size() - at);
      resampler.push(first.data() + at, n, pieced);
      at += n;
    }
    resampler.finish(pieced);
    EXPECT_EQ(pieced, expected_first);
  }
}

TEST(Resampler, EqualRatesAndEmptySignalsPassUnchanged) {
  const auto signal = chirp(24000, 0.1);
  Resampler same(24000, 24000);
  EXPECT_EQ(same.convert(signal), signal);
  Resampler other(22050, 24000);
  EXPECT_TRUE(other.convert({}).empty());
}

}  // namespace
}  // namespace owlore
