// MacEngine: the speech engine of the macOS build, over the `say` command.
//
// Holds no state beyond its fixed settings; every call works on temporary
// files of its own, so calls from several threads may overlap. Each call
// blocks until `say` has finished; a cancel takes effect after the `say` run
// under way. The text always reaches `say` on its
// standard input, never as an argument.
#pragma once

#include <chrono>

#include "core/speech/speech_engine.h"

namespace owlore {

class MacEngine : public SpeechEngine {
 public:
  // retry_delay: the pause before a chunk's second attempt.
  explicit MacEngine(std::chrono::milliseconds retry_delay = std::chrono::seconds(1)) : retry_delay_(retry_delay) {}

  // Voices from "say -v ?", Japanese ones first; "Kyoko" when there are none.
  std::vector<VoiceEntry> get_voices() override;
  // A new ".aiff" temporary file.
  std::string generate_play_file(const std::string& text, const std::string& voice_id, double rate_val,
                                 const CancelToken& cancel = {}) override;
  void generate_raw_file(const std::string& text, const std::string& voice_id, double rate_val,
                         const std::string& output_path, const CancelToken& cancel = {}) override;

 private:
  std::chrono::milliseconds retry_delay_;
};

}  // namespace owlore
