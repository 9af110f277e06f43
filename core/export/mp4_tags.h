// iTunes-style tags of the audiobook, written in place through TagLib.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace owlore {

// Sets "©nam" and "©alb" to title, "©ART" to author and, when cover_jpeg is
// present and not empty, "covr" to that one JPEG image, then saves the file.
// Throws std::runtime_error when the file is no MPEG-4 file or cannot be saved.
void write_mp4_tags(const std::filesystem::path& path, const std::string& title, const std::string& author,
                    const std::optional<std::string>& cover_jpeg);

}  // namespace owlore
