// Gives the test program a data directory of its own, before any thread
// exists: run_app reads XDG_DATA_HOME, and the environment must not change
// while other threads may read it.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

const bool data_home_set = [] {
  std::string pattern = (std::filesystem::temp_directory_path() / "owlore-api-data-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return false;
  return ::setenv("XDG_DATA_HOME", pattern.c_str(), 1) == 0;
}();

}  // namespace
