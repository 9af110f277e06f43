// Book paths as the history stores them.
//
// JSON text holds only Unicode, but a file name is any bytes. A path that is
// valid UTF-8 is stored as it stands, so the history files of earlier
// versions stay valid; any other path is stored as kStoredPathPrefix
// followed by its bytes with every byte that is not part of valid UTF-8, and
// every "%", written as "%XX". A valid path that happens to begin with the
// prefix is escaped the same way, which makes the mapping reversible for
// every path. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace owlore {

inline constexpr std::string_view kStoredPathPrefix = "owlore-path-bytes:";

// The history's key or value for the path.
std::string path_for_store(const std::string& path);
// The path a stored key or value stands for.
std::string path_from_store(const std::string& stored);

}  // namespace owlore
