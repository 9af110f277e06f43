// One data file of the store (settings.json, history.json) and what must
// happen around its saves so that nothing the user had is lost.
//
// A file that exists but cannot be used is never overwritten in place: the
// first save moves it aside under a dated name, and the caller tells the user
// once. A save that fails is reported once per file and run; later failures
// are as silent as the first one's report made them known.
//
// Not thread-safe: the store calls it under the guard of the file's value.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace owlore {

enum class DataFileState { missing, usable, unusable };

// What a save asks the caller to tell the user; both empty for an ordinary save.
struct SaveNotice {
  std::filesystem::path file;
  std::optional<std::filesystem::path> kept_aside;  // where the unusable file now lies
  bool first_failure = false;                       // the first failed save of this run
};

class DataFile {
 public:
  // state: what loading found at path.
  DataFile(std::filesystem::path path, DataFileState state) : path_(std::move(path)), state_(state) {}

  const std::filesystem::path& path() const { return path_; }

  // Writes data over the file (see Store::save_json), first moving an
  // unusable file aside. When it cannot be moved the save is not made.
  SaveNotice save(const nlohmann::ordered_json& data);

 private:
  std::filesystem::path path_;
  DataFileState state_;
  bool failure_reported_ = false;
};

// The name an unusable file is kept under: "<name>.unusable-YYYYMMDD-HHMMSS",
// with a counter after it when that name is taken.
std::filesystem::path kept_aside_path(const std::filesystem::path& path);

// Removes what a save interrupted by a kill leaves beside path: the
// temporary files "<name>.XXXXXX" that save_file_atomically makes. Failures are ignored.
void remove_stale_save_temporaries(const std::filesystem::path& path);

}  // namespace owlore
