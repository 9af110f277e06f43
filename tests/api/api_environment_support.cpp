// Gives the test program a data directory of its own, before any thread
// exists: run_app reads XDG_DATA_HOME, and the environment must not change
// while other threads may read it. The directory is made only by the tests
// that use it.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

const bool data_home_set = [] {
  const auto dir = std::filesystem::temp_directory_path() / ("owlore-api-data-" + std::to_string(::getpid()));
  return ::setenv("XDG_DATA_HOME", dir.c_str(), 1) == 0;
}();

}  // namespace
