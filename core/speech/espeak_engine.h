// EspeakEngine: the speech engine of the Linux build, over `espeak-ng`.
//
// Same contract as MacEngine: no state beyond fixed settings, temporary files
// of its own per call, so calls may overlap; each call blocks until espeak-ng
// has finished. The text reaches espeak-ng on its standard input, never as an
// argument. Play files are WAV files; raw output is resampled from espeak-ng's
// own rate (22050 Hz) to 24000 Hz.
#pragma once

#include <chrono>

#include "core/speech/speech_engine.h"

namespace owlore {

class EspeakEngine : public SpeechEngine {
 public:
  explicit EspeakEngine(std::chrono::milliseconds retry_delay = std::chrono::seconds(1))
      : retry_delay_(retry_delay) {}

  // Voices from "espeak-ng --voices": id is the voice file name that -v takes
  // (unique, unlike the language code), name "espeak-ng: {language} ({code})".
  // Japanese first; the Japanese voice alone when the listing fails.
  std::vector<VoiceEntry> get_voices() override;
  // A new ".wav" temporary file. An empty voice_id selects espeak-ng's default.
  std::string generate_play_file(const std::string& text, const std::string& voice_id, double rate_val) override;
  void generate_raw_file(const std::string& text, const std::string& voice_id, double rate_val,
                         const std::string& output_path) override;

  // The entry that stands in for an empty or failed listing.
  static VoiceEntry fallback_voice();
  // Entries of one "espeak-ng --voices" listing, in listing order.
  static std::vector<VoiceEntry> parse_voice_listing(const std::string& listing);

 private:
  std::chrono::milliseconds retry_delay_;
};

}  // namespace owlore
