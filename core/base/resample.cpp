#include "core/base/resample.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace owlore {

std::vector<std::int16_t> resample_mono16(const std::vector<std::int16_t>& samples, int in_rate, int out_rate) {
  if (in_rate == out_rate || samples.empty()) return samples;
  const double ratio = static_cast<double>(out_rate) / in_rate;
  std::vector<std::int16_t> out(static_cast<std::size_t>(std::ceil(samples.size() * ratio)) + 1);
  // Speech synthesised at 16 bits gains nothing from a 20-bit filter, and
  // dither would turn its digital silence into faint noise.
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
  std::size_t done = 0;
  const soxr_error_t error = soxr_oneshot(in_rate, out_rate, 1, samples.data(), samples.size(), nullptr, out.data(),
                                          out.size(), &done, &io, &quality, nullptr);
  if (error) throw std::runtime_error(std::string("resampling failed: ") + error);
  out.resize(done);
  return out;
}

std::vector<std::int16_t> mix_to_mono(std::vector<std::int16_t> interleaved, int channels) {
  if (channels <= 1) return interleaved;
  std::vector<std::int16_t> mono(interleaved.size() / static_cast<std::size_t>(channels));
  for (std::size_t f = 0; f < mono.size(); ++f) {
    long sum = 0;
    for (int c = 0; c < channels; ++c) sum += interleaved[f * static_cast<std::size_t>(channels) + c];
    mono[f] = static_cast<std::int16_t>(sum / channels);
  }
  return mono;
}

}  // namespace owlore
