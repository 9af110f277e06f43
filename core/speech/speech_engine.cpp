#include "core/speech/speech_engine.h"

#include <system_error>

#include "core/system/files.h"
#include "core/system/temp_file.h"

namespace owlore {

int words_per_minute(double rate_val) {
  // Truncation, not rounding: 175 x 1.4 is 244.99999999999997 in binary
  // floating point and is spoken at 244.
  return static_cast<int>(175.0 * rate_val);
}

std::vector<int16_t> SpeechEngine::synthesize(const std::string& text, const std::string& voice_id, double rate_val,
                                              const CancelToken& cancel) {
  cancel.throw_if_cancelled();
  TempFile raw(std::string(".raw"));
  generate_raw_file(text, voice_id, rate_val, raw.path().string(), cancel);
  cancel.throw_if_cancelled();
  // A raw file that the engine removed or left unreadable holds no samples.
  std::string bytes;
  try {
    bytes = read_whole_file(raw.path());
  } catch (const std::system_error&) {
  }
  std::vector<int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto lo = static_cast<uint8_t>(bytes[2 * i]);
    const auto hi = static_cast<uint8_t>(bytes[2 * i + 1]);
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  }
  return samples;
}

}  // namespace owlore
