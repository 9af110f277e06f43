// The export's own logic, with a speech engine that writes known raw samples.
// Conversion and tagging are real (ffmpeg, TagLib); the chapter tool is a
// script that records what it was given, unless a test says otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "core/audio/m4b_export.h"
#include "tests/export/export_support.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::RawOutcome;
using test::write_file;

Chapter chapter(std::string title, std::vector<std::string> sentences) {
  Chapter c;
  c.title = std::move(title);
  c.sentences = std::move(sentences);
  c.start_sec = -1.0;  // so that a test sees whether the export set it
  return c;
}

class Export : public testing::Test {
 protected:
  test::Scratch scratch;
  test::FakeEngine engine;
  fs::path output = scratch / "book.m4b";
  fs::path resources = scratch / "resources";
  std::vector<int> progress;
  std::string log;
  ExportTools tools;
  ExportResult result = ExportResult::failed;

  void SetUp() override {
    fs::create_directory(resources);
    // Records its arguments and the chapter list it finds beside the audiobook.
    test::write_script(resources / "mp4chaps",
                       "printf '%s\\n' \"$@\" > '" + (scratch / "seen.args").string() + "'\n"
                       "cp \"${2%.*}.chapters.txt\" '" + (scratch / "seen.chapters.txt").string() + "'");
    tools.resource_dir = resources;
  }

  void run(std::vector<Chapter>& chapters, const std::optional<std::string>& cover = std::nullopt) {
    testing::internal::CaptureStdout();
    result = export_m4b(engine, chapters, "voice-x", 1.5, output.string(), "The Title", "The Author", cover,
               [this](int p) { progress.push_back(p); }, tools);
    log = testing::internal::GetCapturedStdout();
  }

  bool logged(const std::string& line) const { return log.find("[DEBUG-Core] " + line + "\n") != std::string::npos; }
  bool is_mpeg4(const fs::path& p) const { return read_file(p).substr(4, 4) == "ftyp"; }
};

TEST_F(Export, ChapterStartsFollowTheRawBytesAndReachTheChapterTool) {
  engine.outcomes = {{"s1", {RawOutcome::samples, 48000}},
                     {" Two words ", {RawOutcome::samples, 72000}},
                     {"s3", {RawOutcome::samples, 24000}},
                     {"s4", {RawOutcome::samples, 24000}}};
  std::vector<Chapter> chapters = {chapter("One", {"s1", " ", " Two words ", "s3"}),
                                   chapter("Only blanks", {"  ", "\t\u3000"}), chapter("Two", {"s4"})};
  run(chapters);

  EXPECT_DOUBLE_EQ(chapters[0].start_sec, 0.0);
  EXPECT_DOUBLE_EQ(chapters[1].start_sec, 3.0);
  EXPECT_DOUBLE_EQ(chapters[2].start_sec, 3.0);
  // The chapter of blank sentences is heard as nothing and gives no mark.
  EXPECT_EQ(read_file(scratch / "seen.chapters.txt"), "00:00:00.000 One\n00:00:03.000 Two\n");
  EXPECT_EQ(read_file(scratch / "seen.args"), "-i\n" + output.string() + "\n");
  EXPECT_FALSE(fs::exists(scratch / "book.chapters.txt"));

  // Sentences reach the engine as they stand; blank ones never do.
  EXPECT_EQ(engine.spoken, (std::vector<std::string>{"s1", " Two words ", "s3", "s4"}));
  EXPECT_EQ(engine.last_voice, "voice-x");
  EXPECT_EQ(engine.last_rate, 1.5);
  EXPECT_EQ(result, ExportResult::written);
  EXPECT_TRUE(logged("Estimated duration: 3.50 seconds."));
  EXPECT_TRUE(logged("=== M4B Export Successfully Finished ==="));
  EXPECT_TRUE(is_mpeg4(output));
  EXPECT_TRUE(scratch.leftovers().empty());
}

TEST_F(Export, ReportsOneTruncatedValuePerSpokenSentenceThen90And95And100) {
  std::vector<Chapter> chapters = {chapter("A", {"a", " ", "b"}), chapter("B", {"c"})};
  run(chapters);
  // Four sentences in all, the blank one included: 0/4, 1/4 and 2/4 of 85.
  EXPECT_EQ(progress, (std::vector<int>{0, 21, 42, 90, 95, 100}));

  progress.clear();
  engine.default_bytes = 480;
  std::vector<std::string> sentences;
  for (int i = 0; i < 85; ++i) sentences.push_back("sentence " + std::to_string(i));
  std::vector<Chapter> book = {chapter("Long", sentences)};
  run(book);
  ASSERT_EQ(progress.size(), 88u);
  EXPECT_EQ(progress[49], 48);  // 49 / 85 is formed first, then times 85
  EXPECT_EQ(progress[84], 84);
  EXPECT_EQ(std::vector<int>(progress.end() - 3, progress.end()), (std::vector<int>{90, 95, 100}));
}

TEST_F(Export, BookOfBlankSentencesSpeaksNothingAndStillWritesTheAudiobook) {
  std::vector<Chapter> chapters = {chapter("A", {" ", "\n"}), chapter("B", {"\u3000"})};
  run(chapters);
  EXPECT_TRUE(engine.spoken.empty());
  EXPECT_EQ(progress, (std::vector<int>{90, 95, 100}));
  EXPECT_DOUBLE_EQ(chapters[0].start_sec, 0.0);
  EXPECT_DOUBLE_EQ(chapters[1].start_sec, 0.0);
  EXPECT_TRUE(logged("Estimated duration: 0.00 seconds."));
  EXPECT_TRUE(scratch.leftovers().empty());
}

TEST_F(Export, BookWithoutSentencesDoesNothingAtAll) {
  std::vector<Chapter> none;
  std::vector<Chapter> empty_chapters = {chapter("A", {}), chapter("B", {})};
  for (auto* chapters : {&none, &empty_chapters}) {
    run(*chapters);
    EXPECT_EQ(result, ExportResult::nothing_to_speak);
    EXPECT_EQ(log, "");
    EXPECT_TRUE(progress.empty());
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(scratch.leftovers().empty());
  }
}

TEST_F(Export, ReplacesAnExistingFileAtTheOutputPath) {
  write_file(output, "an older file");
  std::vector<Chapter> chapters = {chapter("A", {"a"})};
  run(chapters);
  EXPECT_TRUE(is_mpeg4(output));
  EXPECT_TRUE(logged("Moved to output path: " + output.string()));
  // Readable like any document, not private like the temporary file it was.
  const auto perms = std::filesystem::status(output).permissions();
  EXPECT_NE(perms & std::filesystem::perms::others_read, std::filesystem::perms::none);
}

TEST_F(Export, SentenceThatCannotBeSpokenIsLeftOutAndTakesNoTime) {
  const struct {
    RawOutcome::Kind kind;
    const char* line;
  } cases[] = {
      {RawOutcome::fails, "-> Exception in engine.generate_raw_file: cannot open output for bad"},
      {RawOutcome::odd_length, "-> Exception in engine.generate_raw_file: raw file has an odd length of 3 bytes"},
      {RawOutcome::empty, "-> WARNING: RAW file is 0 bytes! (Engine created empty file)"},
      {RawOutcome::missing, "-> ERROR: RAW file was not found! Engine failed to create it."},
  };
  for (const auto& c : cases) {
    engine.spoken.clear();
    engine.outcomes = {{"good", {RawOutcome::samples, 48000}}, {"bad", {c.kind, 0}}};
    std::vector<Chapter> chapters = {chapter("One", {"good", "bad"}), chapter("Two", {"good"})};
    run(chapters);
    EXPECT_TRUE(logged(c.line)) << c.line << "\n" << log;
    EXPECT_DOUBLE_EQ(chapters[1].start_sec, 1.0) << c.line;
    EXPECT_EQ(engine.spoken.size(), 3u) << c.line;
    EXPECT_TRUE(logged("Estimated duration: 2.00 seconds.")) << c.line;
    EXPECT_TRUE(logged("=== M4B Export Successfully Finished ===")) << c.line;
    EXPECT_TRUE(scratch.leftovers().empty()) << c.line;
  }
}

TEST_F(Export, FailedConversionLeavesTheOutputAsItWasAndNoTemporaryFile) {
  const fs::path fake_bin = scratch / "fake-bin";
  fs::create_directory(fake_bin);
  test::write_script(fake_bin / "ffmpeg", "echo 'converter says'; echo 'converter broke' >&2; exit 3");
  const fs::path no_bin = scratch / "no-bin";
  fs::create_directory(no_bin);
  const std::string path = std::getenv("PATH");

  const struct {
    const char* name;
    std::string path;
    std::vector<std::string> lines;
    std::vector<int> last_progress;
  } cases[] = {
      {"converter fails",
       fake_bin.string() + ":" + path,
       {"afconvert ERROR! exit status: 3", "stdout: converter says", "stderr: converter broke"},
       {0, 90, 95, 100}},
      // The converter cannot be started: the value 95 is skipped.
      {"converter missing", no_bin.string(), {}, {0, 90, 100}},
  };
  for (const auto& c : cases) {
    write_file(output, "an older file");
    progress.clear();
    std::vector<Chapter> chapters = {chapter("A", {"a"})};
    {
      const test::ScopedEnv env("PATH", c.path);
      run(chapters);
    }
    for (const auto& line : c.lines) EXPECT_TRUE(logged(line)) << c.name << ": " << line << "\n" << log;
    EXPECT_NE(log.find("[DEBUG-Core] Export Fatal: "), std::string::npos) << c.name;
    EXPECT_FALSE(logged("=== M4B Export Successfully Finished ===")) << c.name;
    EXPECT_EQ(result, ExportResult::failed) << c.name;
    EXPECT_EQ(read_file(output), "an older file") << c.name;
    EXPECT_EQ(progress, c.last_progress) << c.name;
    EXPECT_TRUE(scratch.leftovers().empty()) << c.name;
    EXPECT_FALSE(fs::exists(scratch / "seen.args")) << c.name;
    EXPECT_FALSE(fs::exists(scratch / "book.chapters.txt")) << c.name;
  }
}

TEST_F(Export, ProgressCallbackThatFailsEndsTheExportButStillHears100) {
  write_file(output, "an older file");
  std::vector<Chapter> chapters = {chapter("A", {"a", "b"})};
  testing::internal::CaptureStdout();
  result = export_m4b(engine, chapters, "", 1.0, output.string(), "T", "A", std::nullopt,
                      [this](int p) {
                        progress.push_back(p);
                        if (p == 90) throw std::runtime_error("the page is gone");
                      },
                      tools);
  log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, ExportResult::failed);
  EXPECT_TRUE(logged("Export Fatal: the page is gone")) << log;
  EXPECT_FALSE(logged("Executing final afconvert (WAV -> M4A)..."));
  EXPECT_EQ(progress, (std::vector<int>{0, 42, 90, 100}));
  EXPECT_EQ(read_file(output), "an older file");
  EXPECT_TRUE(scratch.leftovers().empty());
}

TEST_F(Export, WithoutAWorkingChapterToolTheAudiobookHasNoMarksButIsFinished) {
  const fs::path failing = scratch / "failing";
  fs::create_directory(failing);
  test::write_script(failing / "mp4chaps", "echo 'tool says'; echo 'tool broke' >&2; exit 4");
  const fs::path empty = scratch / "empty";
  fs::create_directory(empty);

  const struct {
    const char* name;
    fs::path resources;
    std::string line;
  } cases[] = {
      {"tool fails", failing, "mp4chaps ERROR! stdout: tool says | stderr: tool broke"},
      // Neither in the resource directory nor on this PATH.
      {"no tool", empty, "Chapter Injection Error: "},
  };
  for (const auto& c : cases) {
    tools.resource_dir = c.resources;
    std::vector<Chapter> chapters = {chapter("A", {"a"}), chapter("B", {"b"})};
    {
      const test::ScopedEnv env("PATH", "/usr/bin:/bin");
      run(chapters);
    }
    EXPECT_NE(log.find("[DEBUG-Core] " + c.line), std::string::npos) << c.name << "\n" << log;
    EXPECT_TRUE(logged("=== M4B Export Successfully Finished ===")) << c.name;
    EXPECT_EQ(result, ExportResult::written) << c.name;
    EXPECT_FALSE(fs::exists(scratch / "book.chapters.txt")) << c.name;
    EXPECT_EQ(progress.back(), 100) << c.name;
    const auto info = test::probe(output);
    ASSERT_FALSE(info.is_null()) << c.name;
    EXPECT_TRUE(info["chapters"].empty()) << c.name;
    EXPECT_TRUE(scratch.leftovers().empty()) << c.name;
  }
}

TEST_F(Export, KeepsAFileOfTheUsersThatHasTheChapterListsName) {
  write_file(scratch / "book.chapters.txt", "my own notes\n");
  std::vector<Chapter> chapters = {chapter("Mine", {"a"})};
  run(chapters);
  EXPECT_EQ(read_file(scratch / "seen.chapters.txt"), "00:00:00.000 Mine\n");
  EXPECT_EQ(read_file(scratch / "book.chapters.txt"), "my own notes\n");
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(scratch.dir())) files += e.is_regular_file();
  EXPECT_EQ(files, 4u);  // the audiobook, the user's file and what the tool saw
}

TEST_F(Export, WritesTheTagsAndACoverOnlyWhenThereAreCoverBytes) {
  const std::string jpeg = test::make_jpeg();
  const struct {
    const char* name;
    std::optional<std::string> cover;
    int covers;
  } cases[] = {{"absent", std::nullopt, 0}, {"empty", std::string(), 0}, {"jpeg", jpeg, 1}};
  for (const auto& c : cases) {
    std::vector<Chapter> chapters = {chapter("A", {"a"})};
    run(chapters, c.cover);
    const auto info = test::probe(output);
    ASSERT_FALSE(info.is_null()) << c.name;
    const auto& tags = info["format"]["tags"];
    EXPECT_EQ(tags["title"], "The Title") << c.name;
    EXPECT_EQ(tags["artist"], "The Author") << c.name;
    EXPECT_EQ(tags["album"], "The Title") << c.name;
    int covers = 0;
    for (const auto& s : info["streams"]) covers += s["codec_name"] == "mjpeg" && s["disposition"]["attached_pic"] == 1;
    EXPECT_EQ(covers, c.covers) << c.name;
  }
}

TEST_F(Export, LogsEveryStepOnStandardOutput) {
  engine.outcomes = {{"Grüße\naus einem Satz, der länger als vierzig Zeichen ist.", {RawOutcome::samples, 48000}}};
  std::vector<Chapter> chapters = {
      chapter("C", {"Grüße\naus einem Satz, der länger als vierzig Zeichen ist.", " "})};
  run(chapters);
  const std::string expected =
      "\n"
      "\\[DEBUG-Core\\] === M4B Export Started ===\n"
      "\\[DEBUG-Core\\] Total chapters: 1, Total chunks: 2\n"
      "\n"
      "\\[DEBUG-Core\\] Processing chunk 1/2 \\| Length: 57 chars\n"
      "\\[DEBUG-Core\\] Text Preview: Grüße aus einem Satz, der länger als vie\\.\\.\\.\n"
      "\\[DEBUG-Core\\] -> Generated RAW size: 48000 bytes\n"
      "\n"
      "\\[DEBUG-Core\\] Combining complete\\. Total WAV size: (\\d+) bytes\\.\n"
      "\\[DEBUG-Core\\] Estimated duration: 1\\.00 seconds\\.\n"
      "\\[DEBUG-Core\\] Executing final afconvert \\(WAV -> M4A\\)\\.\\.\\.\n"
      "\\[DEBUG-Core\\] Tagging metadata\\.\\.\\.\n"
      "\\[DEBUG-Core\\] Moved to output path: [^\n]*/book\\.m4b\n"
      "\\[DEBUG-Core\\] Executing mp4chaps for chapter injection\\.\\.\\.\n"
      "\\[DEBUG-Core\\] === M4B Export Successfully Finished ===\n";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log, m, std::regex(expected))) << log;
  // The size counts the RF64 header as well as the samples.
  const long wav_size = std::stol(m[1]);
  EXPECT_GT(wav_size, 48000);
  EXPECT_LT(wav_size, 48000 + 512);
}

TEST_F(Export, MacOsConverterIsCalledWithItsArguments) {
  // A stand-in for afconvert that insists on the macOS arguments and then
  // lets ffmpeg do the conversion.
  const fs::path fake_bin = scratch / "fake-bin";
  fs::create_directory(fake_bin);
  test::write_script(fake_bin / "afconvert",
                     "[ $# -eq 6 ] && [ \"$1\" = -f ] && [ \"$2\" = m4af ] && [ \"$3\" = -d ] && [ \"$4\" = aac ] "
                     "|| { echo \"unexpected arguments: $*\" >&2; exit 9; }\n"
                     "case \"$5\" in *.wav) ;; *) echo \"input $5\" >&2; exit 8;; esac\n"
                     "case \"$6\" in *.m4a) ;; *) echo \"output $6\" >&2; exit 7;; esac\n"
                     "exec ffmpeg -nostdin -v error -y -i \"$5\" -c:a aac \"$6\"");
  tools.converter = AudioConverter::afconvert;
  const test::ScopedEnv env("PATH", fake_bin.string() + ":" + std::getenv("PATH"));
  std::vector<Chapter> chapters = {chapter("A", {"a"})};
  run(chapters);
  EXPECT_FALSE(logged("afconvert ERROR!")) << log;
  EXPECT_TRUE(logged("=== M4B Export Successfully Finished ===")) << log;
  EXPECT_TRUE(is_mpeg4(output));
}

TEST_F(Export, MovesTheAudiobookAcrossFileSystems) {
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(scratch.dir().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  std::string other = "/dev/shm/owlore-export-test-XXXXXX";
  ASSERT_NE(::mkdtemp(other.data()), nullptr);
  {
    const test::ScopedEnv env("TMPDIR", other);
    std::vector<Chapter> chapters = {chapter("A", {"a"})};
    run(chapters);
  }
  for (const auto& e : fs::recursive_directory_iterator(other)) {
    EXPECT_TRUE(e.is_directory()) << e.path();
  }
  fs::remove_all(other);
  EXPECT_TRUE(logged("=== M4B Export Successfully Finished ===")) << log;
  EXPECT_TRUE(is_mpeg4(output));
  for (const auto& e : fs::directory_iterator(scratch.dir())) {
    EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
  }
}

TEST_F(Export, ReportsToItsCallerWhenTheRecordingsTemporaryFileCannotBeCreated) {
  std::vector<Chapter> chapters = {chapter("A", {"a"})};
  // Nobody, not even root, can create files in /proc.
  const test::ScopedEnv env("TMPDIR", "/proc");
  testing::internal::CaptureStdout();
  bool threw = false;
  try {
    export_m4b(engine, chapters, "", 1.0, output.string(), "T", "A", std::nullopt,
               [this](int p) { progress.push_back(p); }, tools);
  } catch (const std::system_error&) {
    threw = true;
  }
  log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(threw);
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(log, "\n[DEBUG-Core] === M4B Export Started ===\n[DEBUG-Core] Total chapters: 1, Total chunks: 1\n");
  EXPECT_TRUE(engine.spoken.empty());
  EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace owlore
