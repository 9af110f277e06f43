// The speech engine of this platform: MacEngine on macOS, EspeakEngine
// elsewhere. The start program creates the one engine with it.
//
// speech_processes: how many synthesis processes EspeakEngine keeps; 0 for
// one per core and one more, so that the window's playback finds one free
// while an export keeps the cores busy. A program that only exports needs
// one per core, and no more memory than that. (MacEngine starts one `say`
// per utterance and takes no count.)
#pragma once

#include <cstddef>
#include <memory>

#include "core/speech/speech_engine.h"

namespace owlore {

std::shared_ptr<SpeechEngine> make_platform_engine(std::size_t speech_processes = 0);

}  // namespace owlore
