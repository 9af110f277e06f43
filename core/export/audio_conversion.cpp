/*
 * Chooses the AAC converter at compile time and builds the afconvert call as a list, each path its
 * own element.
 */
#include "core/export/audio_conversion.h"

namespace owlore {

AudioConverter platform_audio_converter() {
#ifdef __APPLE__
  return AudioConverter::afconvert;
#else
  return AudioConverter::in_process;
#endif
}

std::vector<std::string> afconvert_command(const std::string& wav_path, const std::string& m4a_path) {
  return {"afconvert", "-f", "m4af", "-d", "aac", wav_path, m4a_path};
}

}  // namespace owlore
