/*
 * Picks the speech engine at compile time, so only the chosen engine's header is included.
 */
#include "core/speech/platform_engine.h"

#ifdef __APPLE__
#include "core/speech/mac_engine.h"
#else
#include "core/speech/espeak_engine.h"
#endif

namespace owlore {

std::shared_ptr<SpeechEngine> make_platform_engine([[maybe_unused]] std::size_t speech_processes) {
#ifdef __APPLE__
  return std::make_shared<MacEngine>();
#else
  // The first two arguments repeat the constructor's defaults, needed to reach the third.
  return std::make_shared<EspeakEngine>(EspeakEngine::kRetryDelay, SynthPool::default_worker(), speech_processes);
#endif
}

}  // namespace owlore
