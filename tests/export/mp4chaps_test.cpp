// The chapter tool on its own, checked by ffprobe.
#include <gtest/gtest.h>

#include "core/system/app_dirs.h"
#include "core/system/process.h"
#include "tests/export/export_support.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;
using test::probe;
using test::read_file;
using test::write_file;

ProcessResult run_mp4chaps(const fs::path& file) {
  ProcessOptions options;
  options.capture_output = true;
  return Process::run({(resource_dir() / "mp4chaps").string(), "-i", file.string()}, options);
}

// GoogleTest builds a new fixture for each test, so chapters written into the book by one test
// don't reach the next. scratch must stay declared before book, because members are initialised in
// that order and book's path is made from scratch.
class Mp4chaps : public testing::Test {
 protected:
  test::Scratch scratch;
  fs::path book = scratch / "tone.m4b";
  void SetUp() override { test::make_tagged_m4a(book, 6.0); }
};

TEST_F(Mp4chaps, WritesQuickTimeAndNeroChaptersAndKeepsCoverAndTags) {
  // The last entry has a start time but no title; it must still become a chapter, with an empty
  // title.
  write_file(scratch / "tone.chapters.txt", "00:00:00.000 Opening\n00:00:02.500 Zwei ü\n00:00:04.000 \n");
  const ProcessResult r = run_mp4chaps(book);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const auto info = probe(book);
  ASSERT_FALSE(info.is_null());
  const auto& chapters = info["chapters"];
  ASSERT_EQ(chapters.size(), 3u);
  const struct {
    const char* start;
    const char* end;
    const char* title;
  } expected[] = {{"0.000000", "2.500000", "Opening"}, {"2.500000", "4.000000", "Zwei ü"}, {"4.000000", "6.000000", ""}};
  // The list gives starts only, so each end is the next chapter's start (2.5, then 4.0), and the
  // last chapter runs to the end of the 6 second tone.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chapters[i]["start_time"], expected[i].start) << i;
    EXPECT_EQ(chapters[i]["end_time"], expected[i].end) << i;
    // The untitled chapter may come back without a tags object or title, so both lookups fall back
    // to a default; operator[] on a const json needs the key to exist.
    EXPECT_EQ(chapters[i].value("tags", nlohmann::json::object()).value("title", ""), expected[i].title) << i;
  }

  int audio = 0, covers = 0, chapter_tracks = 0;
  for (const auto& s : info["streams"]) {
    if (s["codec_type"] == "audio" && s["codec_name"] == "aac") ++audio;
    if (s["codec_name"] == "mjpeg" && s["disposition"]["attached_pic"] == 1) ++covers;
    if (s["codec_type"] == "data" && s["codec_tag_string"] == "text") {
      ++chapter_tracks;
      // One text sample for each chapter; ffprobe gives this count as a string.
      EXPECT_EQ(s["nb_frames"], "3");
    }
  }
  EXPECT_EQ(audio, 1);
  EXPECT_EQ(covers, 1);
  EXPECT_EQ(chapter_tracks, 1);
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 6.0, 0.05);
  const auto& tags = info["format"]["tags"];
  EXPECT_EQ(tags["title"], "Tone");
  EXPECT_EQ(tags["artist"], "Sine");
  EXPECT_EQ(tags["album"], "Tone");

  const auto nero = test::nero_chapters(read_file(book));
  ASSERT_EQ(nero.size(), 3u);
  EXPECT_EQ(nero[1].second, "Zwei ü");
  EXPECT_DOUBLE_EQ(nero[1].first, 2.5);
}

TEST_F(Mp4chaps, ReplacesTheChaptersOfAnEarlierImport) {
  write_file(scratch / "tone.chapters.txt", "00:00:00.000 A\n00:00:01.000 B\n00:00:02.000 C\n");
  ASSERT_EQ(run_mp4chaps(book).exit_code, 0);
  // The second list is shorter, so a chapter kept from the first run would show in the counts
  // below.
  write_file(scratch / "tone.chapters.txt", "00:00:00.000 Only\n");
  ASSERT_EQ(run_mp4chaps(book).exit_code, 0);

  const auto info = probe(book);
  ASSERT_EQ(info["chapters"].size(), 1u);
  EXPECT_EQ(info["chapters"][0]["tags"]["title"], "Only");
  int chapter_tracks = 0;
  for (const auto& s : info["streams"]) chapter_tracks += s["codec_type"] == "data";
  EXPECT_EQ(chapter_tracks, 1);
  EXPECT_EQ(test::nero_chapters(read_file(book)).size(), 1u);
}

TEST_F(Mp4chaps, FailsWithAMessageAndLeavesTheFileUntouched) {
  const std::string before = read_file(book);
  const struct {
    const char* name;
    const char* list;  // nullptr: no chapter list file
    const char* message;
  } cases[] = {
      {"missing list", nullptr, "tone.chapters.txt"},
      {"list without start times", "Chapter One\n", "no start time"},
      {"empty list", "\n", "no chapters"},
  };
  for (const auto& c : cases) {
    // Clears the list of the previous case. The last case's list stays after the loop and is one
    // of the four files counted below.
    fs::remove(scratch / "tone.chapters.txt");
    if (c.list) write_file(scratch / "tone.chapters.txt", c.list);
    const ProcessResult r = run_mp4chaps(book);
    EXPECT_NE(r.exit_code, 0) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(read_file(book), before) << c.name;
  }

  // A file that is no MPEG-4 file stays as it was, and nothing is left beside it.
  const fs::path text = scratch / "notes.m4b";
  write_file(text, "not audio");
  // This list is well formed, so the failure has to come from the book itself.
  write_file(scratch / "notes.chapters.txt", "00:00:00.000 A\n");
  const ProcessResult r = run_mp4chaps(text);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(read_file(text), "not audio");
  std::size_t files = 0;
  // A temporary file left behind by any of the failed runs would raise this count.
  for (const auto& e : fs::directory_iterator(scratch.dir())) files += e.is_regular_file();
  EXPECT_EQ(files, 4u);  // tone.m4b, its list, notes.m4b, its list

  ProcessOptions options;
  options.capture_output = true;
  const ProcessResult usage = Process::run({(resource_dir() / "mp4chaps").string()}, options);
  EXPECT_NE(usage.exit_code, 0);
  EXPECT_NE(usage.err.find("usage"), std::string::npos);
}

}  // namespace
}  // namespace owlore
