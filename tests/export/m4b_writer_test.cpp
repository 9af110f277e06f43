// The encoder on several cores: a sound cut into segments that are encoded
// apart must decode, through ffmpeg, like the same sound encoded in one run,
// with no click or gap at a join, and the file must not depend on the number
// of encoder threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/export/m4b_writer.h"
#include "core/system/process.h"
#include "tests/export/export_support.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRate = M4bWriter::kSampleRate;
constexpr std::size_t kFrame = 1024;

// Something like a voice: a gliding pitch with ten harmonics under a
// syllable-like swell, and a short burst of noise every 0.37 s, whose
// onsets make the encoder switch to short windows now and then. It never
// falls silent, so every join lies inside sound.
std::vector<std::int16_t> voice_like(std::size_t count) {
  std::vector<std::int16_t> out(count);
  std::uint32_t noise = 12345;
  double phase = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / kRate;
    phase += 2 * M_PI * (140.0 + 60.0 * std::sin(2 * M_PI * 0.7 * t)) / kRate;
    double v = 0.0;
    for (int k = 1; k <= 10; ++k) v += std::sin(k * phase) / k;
    v *= 0.35 + 0.65 * std::fabs(std::sin(2 * M_PI * 2.3 * t));
    noise = noise * 1664525u + 1013904223u;
    if (i % (kRate * 37 / 100) < kRate / 200) v += (static_cast<double>(noise >> 8) / (1u << 24) - 0.5) * 2.0;
    out[i] = static_cast<std::int16_t>(std::clamp(v * 6000.0, -32767.0, 32767.0));
  }
  return out;
}

struct Cutting {
  M4bWriter::Encoding encoding;
  std::vector<std::size_t> pauses;  // sample positions where the sound is said to pause
};

void write(const fs::path& path, const std::vector<std::int16_t>& sound, const Cutting& cutting) {
  M4bWriter writer(path, {"Joins", "Test", std::nullopt}, cutting.encoding);
  std::size_t at = 0;
  for (const std::size_t pause : cutting.pauses) {
    writer.append(sound.data() + at, pause - at);
    writer.mark_pause();
    at = pause;
  }
  writer.append(sound.data() + at, sound.size() - at);
  writer.finish({{0.0, "All"}});
}

// The file's sound as ffmpeg decodes it, edit list applied.
std::vector<float> decode(const fs::path& path) {
  ProcessOptions options;
  options.capture_output = true;
  const ProcessResult r =
      Process::run({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-f", "f32le", "-ac", "1", "-"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<float> samples(r.out.size() / sizeof(float));
  std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
  return samples;
}

double rms(const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum / static_cast<double>(to - from));
}

// A pause every step samples, at no particular sample, so that segments
// end inside sound and off a frame's start.
std::vector<std::size_t> pauses_every(std::size_t step, std::size_t end) {
  std::vector<std::size_t> out;
  for (std::size_t at = step; at < end; at += step) out.push_back(at);
  return out;
}

M4bWriter::Encoding segments(unsigned workers, std::size_t min_seconds, std::size_t max_seconds) {
  M4bWriter::Encoding e;
  e.workers = workers;
  e.min_segment = min_seconds * kRate;
  e.max_segment = max_seconds * kRate;
  return e;
}

TEST(M4bWriter, SegmentsEncodedApartDecodeLikeOneRunWithoutClickOrGap) {
  test::Scratch scratch;
  const std::size_t count = 31 * kRate + 517;
  const std::vector<std::int16_t> sound = voice_like(count);
  std::vector<float> original(count);
  for (std::size_t i = 0; i < count; ++i) original[i] = static_cast<float>(sound[i]) / 32768.0f;

  // One run: a single segment, never cut.
  const fs::path serial_path = scratch / "serial.m4b";
  write(serial_path, sound, {segments(1, 1000, 1000), {}});
  // ffmpeg cuts the encoder's priming but decodes the last packet whole.
  const std::vector<float> serial = decode(serial_path);
  ASSERT_GE(serial.size(), count);
  ASSERT_LT(serial.size(), count + kFrame);

  const struct {
    const char* name;
    Cutting cutting;
  } cases[] = {
      {"cut at pauses", {segments(3, 2, 4), pauses_every(kRate * 9 / 10, count)}},
      {"cut without pauses", {segments(2, 2, 3), {}}},
  };
  for (const auto& c : cases) {
    const fs::path path = scratch / (std::string(c.name) + ".m4b");
    write(path, sound, c.cutting);
    const std::vector<float> joined = decode(path);
    // A lost or doubled packet at a join changes the length.
    ASSERT_EQ(joined.size(), serial.size()) << c.name;
    // Block by block, the joined file strays from the sound about as far as
    // one run strays nearby. Two encoders never make quite the same choices,
    // so anywhere in the file a block may stray up to 1.8 times as far; an
    // encoder that starts at the join (20 times) or only two frames before
    // it (4.9 times), or stops at the join (5.3 times), gives a click.
    const std::size_t blocks = count / kFrame;
    std::vector<double> codec(blocks), own(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
      codec[b] = rms(serial, original, b * kFrame, (b + 1) * kFrame);
      own[b] = rms(joined, original, b * kFrame, (b + 1) * kFrame);
    }
    double worst = 0.0;
    std::size_t worst_at = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      const double nearby = *std::max_element(codec.begin() + static_cast<std::ptrdiff_t>(b - std::min<std::size_t>(b, 8)),
                                              codec.begin() + static_cast<std::ptrdiff_t>(std::min(blocks, b + 9)));
      const double ratio = own[b] / (nearby + 1e-4);
      if (ratio > worst) {
        worst = ratio;
        worst_at = b;
      }
    }
    EXPECT_LT(worst, 3.0) << c.name << ": worst block is frame " << worst_at;
  }
}

TEST(M4bWriter, FileIsTheSameForAnyNumberOfEncoderThreads) {
  test::Scratch scratch;
  const std::size_t count = 23 * kRate + 100;
  const std::vector<std::int16_t> sound = voice_like(count);
  const std::vector<std::size_t> pauses = pauses_every(kRate * 7 / 10, count);
  std::string first;
  for (const unsigned workers : {1u, 2u, 5u}) {
    const fs::path path = scratch / ("w" + std::to_string(workers) + ".m4b");
    write(path, sound, {segments(workers, 1, 2), pauses});
    const std::string bytes = test::read_file(path);
    ASSERT_GT(bytes.size(), 50'000u);
    if (first.empty()) {
      first = bytes;
    } else {
      EXPECT_TRUE(bytes == first) << workers << " threads wrote another file than one thread";
    }
  }
}

}  // namespace
}  // namespace owlore
