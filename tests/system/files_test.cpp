// Whole files read and saved through GLib: what a caller is told when a read
// fails, and what a save leaves behind when it succeeds and when it cannot.
#include "core/system/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/system/temp_file.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;

class Files : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_run_dir() / ("files-" + std::to_string(::getpid()) + "-" +
                             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Files, ReadsEveryByteAndTellsWhyAFileCannotBeRead) {
  const std::string bytes("a\0b\xff\n", 5);
  std::ofstream(dir_ / "f", std::ios::binary) << bytes;
  EXPECT_EQ(read_whole_file(dir_ / "f"), bytes);

  const struct {
    fs::path path;
    int error;
  } cases[] = {{dir_ / "missing", ENOENT}, {dir_, EISDIR}, {dir_ / "f" / "below a file", ENOTDIR}};
  for (const auto& c : cases) {
    try {
      read_whole_file(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error) << c.path << ": " << e.what();
    }
  }
}

// A regular file is read up to its limit and no further; anything else is
// refused for what it is, without waiting on a pipe nobody writes into.
TEST_F(Files, ReadsOnlyRegularFilesUpToTheLimit) {
  std::ofstream(dir_ / "ten", std::ios::binary) << "0123456789";
  EXPECT_EQ(read_regular_file(dir_ / "ten", 10), "0123456789");
  EXPECT_EQ(read_regular_file("/proc/self/comm", 4096).empty(), false);  // a size of 0 that still holds bytes
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  const struct {
    fs::path path;
    std::uint64_t limit;
    FileKind kind;
  } refused[] = {
      {dir_ / "ten", 9, FileKind::regular},
      {"/proc/self/status", 16, FileKind::regular},  // grows past the limit while read
      {dir_ / "pipe", 1 << 20, FileKind::pipe},
      {"/dev/zero", 1 << 20, FileKind::device},
      {dir_, 1 << 20, FileKind::folder},
  };
  for (const auto& c : refused) {
    try {
      read_regular_file(c.path, c.limit);
      ADD_FAILURE() << c.path << " was read";
    } catch (const FileRefused& e) {
      EXPECT_EQ(e.facts().kind, c.kind) << c.path;
      EXPECT_EQ(e.limit(), c.limit) << c.path;
    }
    if (c.kind != FileKind::regular) {
      EXPECT_EQ(file_facts(c.path).kind, c.kind) << c.path;
    }
  }
  EXPECT_THROW(read_regular_file(dir_ / "missing", 10), std::system_error);
}

TEST_F(Files, SaveReplacesTheWholeFileKeepsItsModeAndLeavesNothingBeside) {
  const fs::path file = dir_ / "settings.json";
  ASSERT_TRUE(save_file_atomically(file, "first, and longer"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(::umask(::umask(0))));
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(save_file_atomically(file, "second"));
  EXPECT_EQ(read_whole_file(file), "second");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  EXPECT_FALSE(save_file_atomically(dir_ / "no such folder" / "settings.json", "x"));
}

TEST_F(Files, AFileBesideATargetIsNamedAfterIt) {
  const fs::path target = dir_ / "book.m4b";
  const fs::path part = make_file_beside(target);
  const fs::path kept = make_file_beside(target, ".kept-");
  EXPECT_EQ(part.parent_path(), dir_);
  EXPECT_TRUE(part.filename().string().starts_with("book.m4b.part-")) << part;
  EXPECT_TRUE(kept.filename().string().starts_with("book.m4b.kept-")) << kept;
  EXPECT_EQ(fs::file_size(part), 0u);
  EXPECT_NE(part, make_file_beside(target));
  EXPECT_THROW(make_file_beside(dir_ / "no such folder" / "book.m4b"), fs::filesystem_error);
}

}  // namespace
}  // namespace owlore
