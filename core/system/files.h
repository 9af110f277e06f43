// Whole files: reading one, and saving one so that it is never seen half
// written. Both are GLib's (g_file_get_contents, g_file_set_contents_full),
// so every reader and writer of a whole file in OwLore behaves alike. Any
// thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace owlore {

// The whole content of the file at path. Throws std::system_error, whose
// code is the errno value of the failure (ENOENT, EACCES, EISDIR...), when
// the file cannot be opened or read.
std::string read_whole_file(const std::filesystem::path& path);

// Replaces the file at path with bytes: they are written to a temporary file
// "<name>.XXXXXX" beside it, which is then renamed over it, so a save that
// fails midway leaves the previous content whole. An existing file keeps its
// permission bits; a new one gets those of an ordinary user file (0644).
// False, with nothing changed at path, when it failed.
bool save_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace owlore
