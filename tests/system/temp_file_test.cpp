#include "core/system/temp_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace owlore {
namespace {

namespace fs = std::filesystem;

TEST(TempFileTest, CreatesEmptyDistinctFilesInTheTemporaryDirectoryBySuffix) {
  std::set<fs::path> paths;
  for (const char* suffix : {".aiff", ".wav", ".aiff", ""}) {
    const fs::path p = make_temp_file(suffix);
    EXPECT_TRUE(fs::is_regular_file(p));
    EXPECT_EQ(fs::file_size(p), 0u);
    EXPECT_EQ(p.parent_path(), fs::temp_directory_path());
    const std::string name = p.filename().string();
    EXPECT_TRUE(name.size() >= std::string(suffix).size() &&
                name.compare(name.size() - std::string(suffix).size(), std::string::npos, suffix) == 0)
        << name;
    paths.insert(p);
  }
  EXPECT_EQ(paths.size(), 4u);
  for (const auto& p : paths) fs::remove(p);
}

TEST(TempFileTest, RemovesItsFileUnlessReleased) {
  fs::path kept, removed;
  {
    TempFile a(".wav");
    TempFile b(".wav");
    std::ofstream(a.path()) << "data";
    removed = a.path();
    kept = b.release();
    EXPECT_TRUE(b.path().empty());
  }
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_TRUE(fs::exists(kept));
  {
    TempFile adopted(kept);
    TempFile moved(std::move(adopted));
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempFileTest, AFileAlreadyGoneIsNoFailure) {
  TempFile a(".tmp");
  fs::remove(a.path());
}

TEST(TempFileTest, HonoursTmpdir) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  const fs::path dir = fs::temp_directory_path() / "owlore-tmpdir-test";
  fs::create_directories(dir);
  ::setenv("TMPDIR", dir.c_str(), 1);
  const fs::path p = make_temp_file(".aiff");
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(p.parent_path(), dir);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace owlore
