// The command that converts the export's combined recording into AAC audio in
// an MPEG-4 file: afconvert on macOS, ffmpeg elsewhere. Pure functions.
#pragma once

#include <string>
#include <vector>

namespace owlore {

enum class AudioConverter { afconvert, ffmpeg };

// afconvert on macOS, ffmpeg on every other system.
AudioConverter platform_audio_converter();

// The argument vector that converts wav_path into m4a_path, replacing it.
// Bit rate and quality are the converter's defaults.
std::vector<std::string> conversion_command(AudioConverter converter, const std::string& wav_path,
                                            const std::string& m4a_path);

}  // namespace owlore
