// Reading the WAV files that the speech commands write.
//
// Stateless; safe to call from any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace owlore {

// A file that cannot be read as a PCM WAV file; what() is the reason.
class WavError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WavSamples {
  int sample_rate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;  // interleaved frames
};

// Reads every sample frame of a WAV (RIFF, RIFF/WAVEX or RF64) file as 16-bit
// integers. Throws WavError for anything else, an empty file included.
WavSamples read_wav(const std::string& path);

// Appends samples as signed 16-bit little-endian bytes.
void append_le16(std::string& out, const std::int16_t* samples, std::size_t count);

}  // namespace owlore
