// The command-line export, run as users run it, with espeak-ng and ffmpeg.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

#include "core/app.h"
#include "core/system/process.h"
#include "tests/export/export_support.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;

ProcessResult run_tool(std::vector<std::string> args) {
  args.insert(args.begin(), (resource_dir() / "owlore-export").string());
  ProcessOptions options;
  options.capture_output = true;
  return Process::run(args, options);
}

class OwloreExport : public testing::Test {
 protected:
  test::Scratch scratch;
  // The saved settings are looked for under XDG_DATA_HOME.
  test::ScopedEnv data_home{"XDG_DATA_HOME", (scratch / "data").string()};

  void save_settings(const std::string& json) {
    fs::create_directories(scratch / "data" / "OwLore");
    test::write_file(scratch / "data" / "OwLore" / "settings.json", json);
  }
  double duration_of(const fs::path& p) {
    const auto info = test::probe(p);
    return info.is_null() ? 0.0 : std::stod(info["format"]["duration"].get<std::string>());
  }
};

TEST_F(OwloreExport, WritesATaggedAudiobookWithCoverAndChapterAtTheSavedSpeed) {
  const fs::path book = scratch / "Quiet Morning - Ann Author.txt";
  test::write_file(book, "The sun rose over the hills.\nBirds began to sing in the old oak tree.\n");
  save_settings(R"({"theme": "dark", "voice": "en", "rate_val": 3})");
  const fs::path fast = scratch / "fast.m4b";
  const ProcessResult r = run_tool({book.string(), fast.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("owlore-export: 100%"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[DEBUG-Core] === M4B Export Successfully Finished ==="), std::string::npos);

  const auto info = test::probe(fast);
  ASSERT_FALSE(info.is_null());
  EXPECT_EQ(info["format"]["tags"]["title"], "Quiet Morning");
  EXPECT_EQ(info["format"]["tags"]["artist"], "Ann Author");
  EXPECT_EQ(info["format"]["tags"]["album"], "Quiet Morning");
  ASSERT_EQ(info["chapters"].size(), 1u);
  EXPECT_EQ(info["chapters"][0]["tags"]["title"], "Full Text");
  const auto& streams = info["streams"];
  EXPECT_TRUE(std::any_of(streams.begin(), streams.end(), [](const auto& s) {
    return s["codec_name"] == "mjpeg" && s["disposition"]["attached_pic"] == 1;
  }));

  // --rate wins over the saved speed: a sixth of the speed, far longer audio.
  const fs::path slow = scratch / "slow.m4b";
  ASSERT_EQ(run_tool({book.string(), slow.string(), "--rate", "0.5"}).exit_code, 0);
  EXPECT_GT(duration_of(slow), 3 * duration_of(fast));
}

TEST_F(OwloreExport, FailsWithOneLineWhenThereIsNothingToExportOrNowhereToWrite) {
  const fs::path text_book = scratch / "Book.txt";
  test::write_file(text_book, "One short sentence.\n");
  fs::create_directory(scratch / "a-directory.m4b");
  const fs::path broken = scratch / "broken.epub";
  test::write_file(broken, "");
  const struct {
    const char* name;
    fs::path book;
    fs::path output;
    const char* message;
  } cases[] = {
      {"unreadable book", broken, scratch / "out.m4b", "has no chapters"},
      {"missing directory", text_book, scratch / "missing" / "out.m4b", "cannot write"},
      {"output is a directory", text_book, scratch / "a-directory.m4b", "cannot write"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run_tool({c.book.string(), c.output.string()});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.rfind("owlore-export: ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out.find("M4B Export Started"), std::string::npos) << c.name;
  }
  EXPECT_FALSE(fs::exists(scratch / "out.m4b"));
  EXPECT_TRUE(scratch.leftovers().empty());

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {text_book.string()}, {text_book.string(), "x.m4b", "--rate", "fast"}, {"a", "b", "--pitch", "2"}}) {
    EXPECT_EQ(run_tool(args).exit_code, 2) << args.size();
  }
}

TEST_F(OwloreExport, TakesNamesAfterDoubleDashAndNeverReplacesADeviceOrALink) {
  const fs::path book = scratch / "--odd.txt";
  test::write_file(book, "A short line to speak.\n");
  // A private copy of /dev/null where we may make one; a named pipe stands
  // in for a device otherwise.
  const fs::path device = scratch / "null.m4b";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    ASSERT_EQ(::mkfifo(device.c_str(), 0600), 0);
  }
  ProcessResult r = run_tool({"--", book.string(), device.string()});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write " + device.string() + ": it is a device or other special file"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::is_regular_file(device));
  EXPECT_FALSE(fs::exists(fs::path(device).replace_extension(".chapters.txt")));

  // A link is followed: its target receives the audiobook, the link stays.
  const fs::path target = scratch / "real.m4b";
  const fs::path link = scratch / "link.m4b";
  fs::create_symlink(target.filename(), link);
  r = run_tool({"--rate", "3", "--", book.string(), link.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_GT(duration_of(target), 0.0);

  // Without "--" a name that starts with "--" reads as an unknown option.
  EXPECT_EQ(run_tool({book.filename().string(), (scratch / "x.m4b").string()}).exit_code, 2);
}

}  // namespace
}  // namespace owlore
