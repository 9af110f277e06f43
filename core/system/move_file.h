// Moving a file over another one, also across file systems.
#pragma once

#include <filesystem>

namespace owlore {

// Replaces whatever is at to with the file at from, which is gone afterwards.
// Within one file system this is a rename. Across file systems the file is
// first copied beside to and then renamed over it, so that to never holds a
// partial copy. Throws std::filesystem::filesystem_error; to is then as it was.
void move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace owlore
