/*
 * Saves a data file without overwriting one that could not be used: save first renames such a file
 * to a free name from kept_aside_path, then writes through Store::save_json. The returned notice
 * carries what the user may need to hear. Temporaries left beside the file are removed separately,
 * matched by name.
 */
#include "core/api/data_file.h"

#include <ctime>
#include <string_view>

#include "core/api/store.h"

namespace owlore {

namespace {

// The temporary name ends in six letters and digits in place of XXXXXX.
bool is_save_temporary_of(std::string_view candidate, std::string_view name) {
  // The 7 is the dot and six characters: "a.json" matches "a.json.x1Y2z3".
  if (candidate.size() != name.size() + 7 || !candidate.starts_with(name) || candidate[name.size()] != '.') {
    return false;
  }
  for (char c : candidate.substr(name.size() + 1)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path kept_aside_path(const std::filesystem::path& path) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path.string() + ".unusable-" + stamp;
  std::filesystem::path candidate = base;
  std::error_code ec;
  // The link itself is looked at, so a dangling link also counts as taken. The first clash gets
  // "-2", the next "-3".
  for (int n = 2; std::filesystem::symlink_status(candidate, ec).type() != std::filesystem::file_type::not_found;
       ++n) {
    candidate = base + "-" + std::to_string(n);
  }
  return candidate;
}

void remove_stale_save_temporaries(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_save_temporary_of(it->path().filename().string(), name)) continue;
    // A separate error code, since an error in ec would end the loop at one file that cannot be
    // removed.
    std::error_code ignored;
    if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

SaveNotice DataFile::save(const nlohmann::ordered_json& data) {
  SaveNotice notice;
  notice.file = path_;
  bool ok = true;
  if (state_ == DataFileState::unusable) {
    const auto aside = kept_aside_path(path_);
    std::error_code ec;
    std::filesystem::rename(path_, aside, ec);
    if (!ec) {
      notice.kept_aside = aside;
      // Nothing is left at path_ now, so a later save does not try to set it aside again, even if
      // the write below fails.
      state_ = DataFileState::missing;
    } else {
      // A file that went away meanwhile needs no keeping; any other failure
      // leaves it in place and the save undone.
      std::error_code gone;
      ok = std::filesystem::symlink_status(path_, gone).type() == std::filesystem::file_type::not_found;
    }
  }
  if (ok) ok = Store::save_json(path_, data);
  if (ok) {
    state_ = DataFileState::usable;
  } else if (!failure_reported_) {
    // Later failures leave first_failure unset, so only the first is marked in a notice.
    failure_reported_ = true;
    notice.first_failure = true;
  }
  return notice;
}

}  // namespace owlore
