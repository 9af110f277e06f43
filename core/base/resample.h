// Sample-rate conversion of 16-bit mono audio (libsoxr).
//
// Stateless; safe to call from any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace owlore {

// Converts samples from in_rate to out_rate. Returns the input unchanged when
// the rates are equal. Throws std::runtime_error when the converter fails.
std::vector<std::int16_t> resample_mono16(const std::vector<std::int16_t>& samples, int in_rate, int out_rate);

// Averages interleaved frames of `channels` channels into one channel.
std::vector<std::int16_t> mix_to_mono(std::vector<std::int16_t> interleaved, int channels);

}  // namespace owlore
