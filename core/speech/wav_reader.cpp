/*
 * Decodes a WAV file into interleaved 16-bit samples through libsndfile, and turns such samples
 * into little-endian bytes without a header.
 */
#include "core/speech/wav_reader.h"

#include <sndfile.h>

#include <bit>
#include <cstring>
#include <memory>

namespace owlore {

WavSamples read_wav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // A failed open leaves no handle, so the null one asks for the reason.
  if (!file) throw WavError(sf_strerror(nullptr));
  // Closes the file on every later exit, the throws included.
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> guard(file, sf_close);

  // Drops the encoding bits: a 24-bit WAV passes too, and sf_readf_short converts its samples.
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64) {
    throw WavError("not a WAV file");
  }
  if (info.channels <= 0 || info.samplerate <= 0) throw WavError("WAV file without channels or sample rate");

  WavSamples wav;
  wav.sample_rate = info.samplerate;
  wav.channels = info.channels;
  wav.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t got = sf_readf_short(file, wav.samples.data(), info.frames);
  if (got < 0) throw WavError(sf_strerror(file));
  // A truncated data chunk yields fewer frames than the header promises.
  wav.samples.resize(static_cast<std::size_t>(got) * static_cast<std::size_t>(info.channels));
  return wav;
}

void append_le16(std::string& out, const std::int16_t* samples, std::size_t count) {
  const std::size_t start = out.size();
  // Resizing may move the string's buffer, so p is taken only afterwards.
  out.resize(start + 2 * count);
  char* p = out.data() + start;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, samples, 2 * count);
    return;
  }
  // On a big-endian machine, -2 (0xFFFE) is written as FE, then FF.
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = static_cast<std::uint16_t>(samples[i]);
    p[2 * i] = static_cast<char>(v & 0xFF);
    p[2 * i + 1] = static_cast<char>(v >> 8);
  }
}

}  // namespace owlore
