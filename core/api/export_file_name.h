// The file name that the save dialog of an export proposes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace owlore {

// The longest name default_export_file_name makes, in bytes: file systems
// take 255, and the part file beside the target adds its own suffix.
inline constexpr std::size_t kMaxExportFileNameBytes = 200;

// "{title} - {author}{extension}" without the nine characters that file
// systems reject (\ / * ? : " < > |) and without the bidirectional
// controls that could make the name read otherwise than it is (a name that
// shows ".m4b" and ends in ".exe"). A name longer than
// kMaxExportFileNameBytes is cut on a character boundary, with "…" where it
// was cut and the extension kept.
std::string default_export_file_name(const std::string& title, const std::string& author,
                                     std::string_view extension = ".m4b");

}  // namespace owlore
