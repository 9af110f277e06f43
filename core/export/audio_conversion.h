// How the export turns speech into AAC audio in an MPEG-4 file: on macOS the
// combined recording is converted by afconvert; elsewhere the samples are
// encoded in-process as they are spoken (M4bWriter). Pure functions.
#pragma once

#include <string>
#include <vector>

namespace owlore {

enum class AudioConverter { afconvert, in_process };

// afconvert on macOS, in_process on every other system.
AudioConverter platform_audio_converter();

// The afconvert argument vector that converts wav_path into m4a_path,
// replacing it. Bit rate and quality are afconvert's defaults.
std::vector<std::string> afconvert_command(const std::string& wav_path, const std::string& m4a_path);

}  // namespace owlore
