// Temporary files: created empty in the system's temporary directory, named
// only by their suffix, removed by whoever holds them last.
#pragma once

#include <filesystem>
#include <string>

namespace owlore {

// Creates an empty file "<tmp>/owlore-XXXXXX<suffix>" and returns its path.
// Throws std::system_error when it cannot be created.
std::filesystem::path make_temp_file(const std::string& suffix);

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
