/*
 * Checks which file an export would really write to, and which targets are turned down. Each test
 * fills a scratch folder with files, links and special nodes, then passes paths from a table to
 * resolve_export_target, which either returns the path to write or throws ExportTargetError. The
 * refusal cases check both the bare reason and the full message built around it.
 */
#include "core/system/export_target.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace owlore {
namespace {

namespace fs = std::filesystem;

class ExportTarget : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart. Tests within one process
    // share the name, so TearDown has to empty it before the next.
    dir_ = fs::temp_directory_path() / ("export-target-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ExportTarget, RegularFilesAndNewPathsAreWrittenAndLinksFollowedToTheirTarget) {
  std::ofstream(dir_ / "old.m4b") << "x";
  fs::create_directory(dir_ / "sub");
  fs::create_symlink(dir_ / "old.m4b", dir_ / "absolute-link.m4b");
  fs::create_symlink("../old.m4b", dir_ / "sub" / "relative-link.m4b");
  // Two hops: chain.m4b leads to sub/relative-link.m4b, whose "../old.m4b" counts from sub, not
  // from the folder of chain.m4b, and so ends at old.m4b in dir_.
  fs::create_symlink("sub/relative-link.m4b", dir_ / "chain.m4b");
  fs::create_symlink("not-yet.m4b", dir_ / "dangling.m4b");
  const struct {
    fs::path requested;
    fs::path written;
  } cases[] = {
      {dir_ / "old.m4b", dir_ / "old.m4b"},
      {dir_ / "new.m4b", dir_ / "new.m4b"},
      {dir_ / "absolute-link.m4b", dir_ / "old.m4b"},
      {dir_ / "sub" / "relative-link.m4b", dir_ / "old.m4b"},
      {dir_ / "chain.m4b", dir_ / "old.m4b"},
      {dir_ / "dangling.m4b", dir_ / "not-yet.m4b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs::weakly_canonical(resolve_export_target(c.requested)), fs::weakly_canonical(c.written))
        << c.requested;
  }
}

TEST_F(ExportTarget, DevicesFoldersSpecialFilesAndLinkLoopsAreRefusedWithAClearMessage) {
  fs::create_directory(dir_ / "folder.m4b");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.m4b").c_str(), 0600), 0);
  // A link may be made before its target exists, so the first half of the loop dangles until the
  // second is there.
  fs::create_symlink("loop-b.m4b", dir_ / "loop-a.m4b");
  fs::create_symlink("loop-a.m4b", dir_ / "loop-b.m4b");
  fs::create_symlink("pipe.m4b", dir_ / "link-to-pipe.m4b");
  // A private copy of /dev/null where we may make one; a named pipe stands
  // in for a device otherwise.
  const fs::path device = dir_ / "null.m4b";
  const bool have_device = ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  const struct {
    fs::path target;
    const char* reason;
  } cases[] = {
      {dir_ / "folder.m4b", "it is a folder, not a file"},
      {dir_ / "pipe.m4b", "it is a device or other special file, not a regular file"},
      {dir_ / "link-to-pipe.m4b", "it is a device or other special file, not a regular file"},
      {dir_ / "loop-a.m4b", "its symbolic links go round in a circle"},
      {have_device ? device : dir_ / "pipe.m4b", "it is a device or other special file, not a regular file"},
  };
  for (const auto& c : cases) {
    try {
      resolve_export_target(c.target);
      ADD_FAILURE() << c.target << " was accepted";
    } catch (const ExportTargetError& e) {
      EXPECT_EQ(e.reason(), c.reason) << c.target;
      // The message names the path as requested, not where it leads: link-to-pipe.m4b is reported
      // under its own name, though the pipe is the reason.
      EXPECT_EQ(std::string(e.what()), "Cannot write " + c.target.string() + ": " + c.reason + ".");
    }
  }
  if (have_device) {
    // A refusal must leave the node as it was, neither removed nor replaced by a regular file.
    EXPECT_TRUE(fs::is_character_file(device));
  }
}

}  // namespace
}  // namespace owlore
