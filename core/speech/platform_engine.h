// The speech engine of this platform: MacEngine on macOS, EspeakEngine
// elsewhere. The start program creates the one engine with it.
#pragma once

#include <memory>

#include "core/speech/speech_engine.h"

namespace owlore {

std::shared_ptr<SpeechEngine> make_platform_engine();

}  // namespace owlore
