#include "core/speech/platform_engine.h"

#ifdef __APPLE__
#include "core/speech/mac_engine.h"
#else
#include "core/speech/espeak_engine.h"
#endif

namespace owlore {

std::shared_ptr<SpeechEngine> make_platform_engine() {
#ifdef __APPLE__
  return std::make_shared<MacEngine>();
#else
  return std::make_shared<EspeakEngine>();
#endif
}

}  // namespace owlore
