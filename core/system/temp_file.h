// Temporary files: created empty, named only by their suffix, removed by
// whoever holds them last.
//
// They live in a directory of this run, "<tmp>/owlore-<uid>/run-<pid>-XXXXXX",
// that the run keeps locked while it lives. A run killed before it could
// remove its files (kill -9 during playback or export) leaves them there, and
// the next start of any run of the same user removes them; the files of runs
// that are alive are never touched. A run that ends normally removes its
// directory, and the user's directory when that is left empty. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace owlore {

// Creates an empty file "<run dir>/owlore-XXXXXX<suffix>" and returns its path.
// Throws std::system_error when it cannot be created.
std::filesystem::path make_temp_file(const std::string& suffix);

// This run's directory under the current temporary directory ($TMPDIR, else
// /tmp), created and locked on first use. Throws std::system_error when it
// cannot be created.
std::filesystem::path temp_run_dir();

// Removes the run directories, under the current temporary directory, of
// this user's runs that have ended, and returns how many. Never throws.
std::size_t remove_stale_temp_files();

// Creates an empty file beside target, named target + infix and six random
// characters, readable and writable by its owner only, and returns its path.
// A file that is to replace target, or to stand in for it a while, is made
// here: beside it, it is on the same file system, so a rename moves it over.
// The caller owns it. Throws std::filesystem::filesystem_error.
std::filesystem::path make_file_beside(const std::filesystem::path& target, std::string_view infix = ".part-");

// Owns a temporary file and removes it when destroyed, unless released.
class TempFile {
 public:
  explicit TempFile(const std::string& suffix) : path_(make_temp_file(suffix)) {}
  // A string literal is a suffix, not a path to adopt.
  explicit TempFile(const char* suffix) : TempFile(std::string(suffix)) {}
  explicit TempFile(std::filesystem::path adopt) : path_(std::move(adopt)) {}
  TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  // Gives up ownership: the file is no longer removed by this object.
  std::filesystem::path release();

 private:
  std::filesystem::path path_;
};

}  // namespace owlore
