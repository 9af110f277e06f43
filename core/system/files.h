// Whole files: reading one, and saving one so that it is never seen half
// written. Both are GLib's (g_file_get_contents, g_file_set_contents_full),
// so every reader and writer of a whole file in OwLore behaves alike. Any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace owlore {

// The whole content of the file at path. Throws std::system_error, whose
// code is the errno value of the failure (ENOENT, EACCES, EISDIR...), when
// the file cannot be opened or read.
std::string read_whole_file(const std::filesystem::path& path);

// What a path names, as the file that opening it gives (a link is
// followed).
enum class FileKind { regular, folder, device, pipe, socket, other };

// The kind and size of what path names, found without blocking: it is
// opened with O_NONBLOCK, so that a pipe with nobody writing into it, or a
// device, answers at once, and then asked. Throws std::system_error as
// read_whole_file does when it cannot be opened.
struct FileFacts {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
};
FileFacts file_facts(const std::filesystem::path& path);

// Thrown by read_regular_file: the path names no regular file, or one
// larger than the caller reads. Says which.
class FileRefused : public std::runtime_error {
 public:
  FileRefused(FileFacts facts, std::uint64_t limit)
      : std::runtime_error("not a regular file of at most the size allowed"), facts_(facts), limit_(limit) {}
  const FileFacts& facts() const { return facts_; }
  std::uint64_t limit() const { return limit_; }

 private:
  FileFacts facts_;
  std::uint64_t limit_;
};

// The whole content of the regular file at path, provided it holds at most
// max_bytes: what the file is is found as file_facts finds it, on the same
// open file, so that nothing but a regular file is ever read, and no more
// than max_bytes of it even if it grows meanwhile. Throws FileRefused for
// anything else, std::system_error when it cannot be opened or read.
std::string read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Replaces the file at path with bytes: they are written to a temporary file
// "<name>.XXXXXX" beside it, which is then renamed over it, so a save that
// fails midway leaves the previous content whole. An existing file keeps its
// permission bits; a new one gets those of an ordinary user file (0644).
// False, with nothing changed at path, when it failed.
bool save_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace owlore
