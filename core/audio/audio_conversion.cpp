#include "core/audio/audio_conversion.h"

namespace owlore {

AudioConverter platform_audio_converter() {
#ifdef __APPLE__
  return AudioConverter::afconvert;
#else
  return AudioConverter::ffmpeg;
#endif
}

std::vector<std::string> conversion_command(AudioConverter converter, const std::string& wav_path,
                                            const std::string& m4a_path) {
  if (converter == AudioConverter::afconvert) {
    return {"afconvert", "-f", "m4af", "-d", "aac", wav_path, m4a_path};
  }
  // The output already exists (it is created empty beforehand), hence -y;
  // -nostdin keeps ffmpeg from waiting for keyboard commands.
  return {"ffmpeg", "-nostdin", "-y", "-i", wav_path, "-c:a", "aac", m4a_path};
}

}  // namespace owlore
