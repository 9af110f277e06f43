// The export's own logic, with a speech engine that writes known raw samples.
// On Linux the audiobook is written in-process (AAC, tags, cover, chapter
// marks) and read back by ffprobe and by a walk of its "chpl" box; the macOS
// path runs against stand-ins for afconvert and the chapter tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "core/export/m4b_export.h"
#include "core/metadata/sentences.h"
#include "core/system/log.h"
#include "core/system/process.h"
#include "core/system/temp_file.h"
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

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The AAC packets of the file's audio stream, as ffmpeg copies them out.
std::string audio_packets(const fs::path& file) {
  const fs::path out = file.string() + ".aac-packets";
  ProcessOptions options;
  options.capture_output = true;
  const ProcessResult r = Process::run(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file.string(), "-map", "0:a:0", "-c", "copy", "-f", "data",
       out.string()},
      options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string bytes = read_file(out);
  fs::remove(out);
  return bytes;
}

class Export : public testing::Test {
 public:  // the cancel cases arm the fixture from outside
  test::Scratch scratch;
  test::FakeEngine engine;
  fs::path output = scratch / "book.m4b";
  std::vector<int> progress;
  std::string log;
  ExportTools tools;
  ExportOutcome outcome;
  CancelToken cancel = CancelToken::make();
  std::function<void(int)> on_progress;
  std::thread canceller;  // a cancel from outside the export, joined after it

  void SetUp() override {
    tools.converter = AudioConverter::in_process;
    tools.speech_workers = 3;
    tools.encoder_workers = 2;
  }

  void run(std::vector<Chapter>& chapters, const std::optional<std::string>& cover = std::nullopt) {
    testing::internal::CaptureStderr();
    const ExportRequest request{Book::from_chapters(chapters), "voice-x", 1.5, cover, "The Title", "The Author",
                                output.string()};
    outcome = export_m4b(engine, request,
                         [this](int p) {
                           progress.push_back(p);
                           if (on_progress) on_progress(p);
                         },
                         cancel, tools);
    log = testing::internal::GetCapturedStderr();
    // The starts come back with the outcome; the cases read them from their chapters.
    for (std::size_t i = 0; i < outcome.chapter_starts.size(); ++i) chapters.at(i).start_sec = outcome.chapter_starts[i];
  }

  bool logged(const std::string& line) const { return log.find("[DEBUG-Core] " + line + "\n") != std::string::npos; }
  bool is_mpeg4(const fs::path& p) const { return read_file(p).substr(4, 4) == "ftyp"; }
  // Files in the output's directory besides the temporary directory.
  std::vector<std::string> beside_output() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(scratch.dir())) {
      if (e.path() != scratch.tmp()) names.push_back(e.path().filename().string());
    }
    return sorted(names);
  }
};

TEST_F(Export, ChapterStartsFollowTheSamplesAndReachBothChapterLists) {
  engine.outcomes = {{"s1", {RawOutcome::samples, 48000}},
                     {" Two words ", {RawOutcome::samples, 72000}},
                     {"s3", {RawOutcome::samples, 24000}},
                     {"s4", {RawOutcome::samples, 24000}}};
  std::vector<Chapter> chapters = {chapter("One", {"s1", " ", " Two words ", "s3"}),
                                   chapter("Only blanks", {"  ", "\t\u3000"}), chapter("Two – Über", {"s4"})};
  run(chapters);

  ASSERT_EQ(outcome.result, ExportResult::written) << log;
  EXPECT_DOUBLE_EQ(chapters[0].start_sec, 0.0);
  EXPECT_DOUBLE_EQ(chapters[1].start_sec, 3.0);
  EXPECT_DOUBLE_EQ(chapters[2].start_sec, 3.0);

  const auto info = test::probe(output);
  ASSERT_FALSE(info.is_null());
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 3.5, 0.05);
  const auto& marks = info["chapters"];
  // The chapter of blank sentences is heard as nothing and gives no mark.
  ASSERT_EQ(marks.size(), 2u);
  const std::vector<std::pair<double, std::string>> expected = {{0.0, "One"}, {3.0, "Two – Über"}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(std::stod(marks[i]["start_time"].get<std::string>()), expected[i].first, 0.001) << i;
    EXPECT_EQ(marks[i]["tags"]["title"], expected[i].second) << i;
  }
  // The Nero list, read from the file's bytes without libavformat.
  const auto nero = test::nero_chapters(read_file(output));
  ASSERT_EQ(nero.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(nero[i].first, expected[i].first, 0.001) << i;
    EXPECT_EQ(nero[i].second, expected[i].second) << i;
  }

  // Sentences reach the engine as they stand, each once; blank ones never do.
  EXPECT_EQ(sorted(engine.spoken), sorted({"s1", " Two words ", "s3", "s4"}));
  EXPECT_EQ(engine.last_voice, "voice-x");
  EXPECT_EQ(engine.last_rate, 1.5);
  EXPECT_TRUE(logged("Estimated duration: 3.50 seconds."));
  EXPECT_TRUE(logged("=== M4B Export Successfully Finished ==="));
  EXPECT_TRUE(scratch.leftovers().empty());
  EXPECT_EQ(beside_output(), std::vector<std::string>{"book.m4b"});
}

// A sentence with the book's ruby readings is spoken from its speech text,
// which carries them to the voice; every other sentence as it stands.
TEST_F(Export, SentencesWithReadingsReachTheEngineWithThem) {
  std::vector<Chapter> chapters = {chapter("一", {"山路を登りながら、", "\n", "こう考えた。"}),
                                   chapter("二", {"\n", "智に働けば角が立つ。"})};
  chapters[0].readings = {{0, 0, 6, "やまみち"}};
  chapters[1].readings = {{1, 0, 3, "ち"}, {1, 15, 3, "かど"}};
  run(chapters);
  ASSERT_EQ(outcome.result, ExportResult::written) << log;
  EXPECT_EQ(sorted(engine.spoken), sorted({"\uFFF9山路\uFFFAやまみち\uFFFBを登りながら、", "こう考えた。",
                                           "\uFFF9智\uFFFAち\uFFFBに働けば\uFFF9角\uFFFAかど\uFFFBが立つ。"}));
  // The log shows the sentence as the book does.
  EXPECT_TRUE(logged("Text Preview: 山路を登りながら、..."));
}

// A closing bracket that ends its line after "！" is cut off as a sentence
// of its own; it has nothing to say, so it takes no time, as a blank does.
TEST_F(Export, SentencesWithoutWordsTakeNoTime) {
  std::string with_brackets;
  std::string without;
  for (int i = 0; i < 100; ++i) {
    with_brackets += "\u300c\u306f\u3044\uff01\u300d\n";  // 「はい！」
    without += "\u300c\u306f\u3044\uff01\n";
  }
  const struct {
    const char* name;
    std::vector<std::string> sentences;
  } cases[] = {{"without", split_sentences(without)}, {"with brackets", split_sentences(with_brackets)}};
  ASSERT_EQ(cases[1].sentences.size(), 200u);
  std::vector<double> durations;
  for (const auto& c : cases) {
    engine.spoken.clear();
    std::vector<Chapter> chapters = {chapter("One", c.sentences), chapter("Two", {"\u300f", "* * *"}),
                                     chapter("Three", {"End."})};
    run(chapters);
    ASSERT_EQ(outcome.result, ExportResult::written) << c.name << log;
    EXPECT_EQ(engine.spoken.size(), 101u) << c.name;
    // The chapter of punctuation alone is heard as nothing and gives no mark.
    const auto info = test::probe(output);
    ASSERT_FALSE(info.is_null()) << c.name;
    EXPECT_EQ(info["chapters"].size(), 2u) << c.name;
    durations.push_back(std::stod(info["format"]["duration"].get<std::string>()));
  }
  EXPECT_NEAR(durations[0], 101 * 0.1, 0.05);
  EXPECT_DOUBLE_EQ(durations[1], durations[0]);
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

// Whatever the number of speech workers and however their sentences finish,
// the audiobook is the one a single worker makes.
TEST_F(Export, ParallelSpeechGivesTheSerialAudiobookPacketForPacket) {
  std::vector<std::string> sentences;
  for (int i = 0; i < 60; ++i) {
    const std::string s = "sentence " + std::to_string(i);
    sentences.push_back(s);
    engine.outcomes[s] = {RawOutcome::samples, static_cast<std::size_t>(2 * (700 + 397 * (i % 11)))};
  }
  // Early sentences take longest, so later ones finish first.
  engine.on_speak = [](const std::string& text) {
    const int i = std::stoi(text.substr(9));
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 7 == 0 ? 30 : 1));
  };
  std::vector<std::string> packets;
  std::vector<std::vector<double>> starts;
  for (const unsigned workers : {1u, 4u}) {
    tools.speech_workers = workers;
    std::vector<Chapter> chapters = {chapter("A", {sentences.begin(), sentences.begin() + 17}),
                                     chapter("B", {sentences.begin() + 17, sentences.begin() + 40}),
                                     chapter("C", {sentences.begin() + 40, sentences.end()})};
    run(chapters);
    ASSERT_EQ(outcome.result, ExportResult::written) << workers;
    packets.push_back(audio_packets(output));
    starts.push_back({chapters[0].start_sec, chapters[1].start_sec, chapters[2].start_sec});
  }
  ASSERT_GT(packets[0].size(), 1000u);
  EXPECT_TRUE(packets[0] == packets[1]) << "the audio differs between one and four workers";
  EXPECT_EQ(starts[0], starts[1]);
}

// The audio reaches the disk while the book is spoken, also with a cover
// (whose stream has no packet after the first), instead of waiting in memory
// for the end.
TEST_F(Export, AudioIsWrittenToDiskAsItIsSpoken) {
  engine.default_bytes = 96000;
  std::vector<std::string> sentences;
  for (int i = 0; i < 40; ++i) sentences.push_back("two seconds " + std::to_string(i));
  std::vector<Chapter> chapters = {chapter("A", sentences)};
  std::uintmax_t written_midway = 0;
  on_progress = [&](int p) {
    if (p < 60 || written_midway > 0) return;
    // The part file itself, not the journal beside it.
    for (const auto& e : fs::directory_iterator(scratch.dir())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("book.m4b.part-", 0) == 0 && !name.ends_with(".journal")) written_midway = e.file_size();
    }
  };
  run(chapters, test::make_jpeg());
  ASSERT_EQ(outcome.result, ExportResult::written) << log;
  // 56 of the 80 seconds are in by then; held in memory, nothing beyond the
  // 32 kB write buffer would have reached the file.
  EXPECT_GT(written_midway, 40'000u);
}

TEST_F(Export, BookWithoutAudioFailsAndWritesNothing) {
  write_file(output, "an older file");
  engine.outcomes = {{"bad", {RawOutcome::fails, 0}}};
  std::vector<Chapter> blanks = {chapter("A", {" ", "\n"}), chapter("B", {"\u3000"})};
  std::vector<Chapter> unspeakable = {chapter("A", {"bad", " "})};
  for (auto* chapters : {&blanks, &unspeakable}) {
    progress.clear();
    run(*chapters);
    EXPECT_EQ(outcome.result, ExportResult::failed);
    EXPECT_NE(outcome.error.find("no audio"), std::string::npos) << outcome.error;
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 90), 0);
    EXPECT_EQ(read_file(output), "an older file");
    EXPECT_TRUE(scratch.leftovers().empty());
    EXPECT_EQ(beside_output(), std::vector<std::string>{"book.m4b"});
  }
  EXPECT_EQ(outcome.unspoken, 1u);
  EXPECT_DOUBLE_EQ(blanks[1].start_sec, 0.0);
}

TEST_F(Export, BookWithoutSentencesDoesNothingAtAll) {
  std::vector<Chapter> none;
  std::vector<Chapter> empty_chapters = {chapter("A", {}), chapter("B", {})};
  for (auto* chapters : {&none, &empty_chapters}) {
    run(*chapters);
    EXPECT_EQ(outcome.result, ExportResult::nothing_to_speak);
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
  // Readable like any document, not private like the file it began as.
  const auto perms = std::filesystem::status(output).permissions();
  EXPECT_NE(perms & std::filesystem::perms::others_read, std::filesystem::perms::none);
}

TEST_F(Export, SentenceThatCannotBeSpokenIsLeftOutCountedAndTakesNoTime) {
  const struct {
    RawOutcome::Kind kind;
    const char* line;
  } cases[] = {
      {RawOutcome::fails, "-> Exception in engine.synthesize: cannot open output for bad"},
      {RawOutcome::empty, "-> WARNING: RAW audio is 0 bytes! (Engine gave no samples)"},
      {RawOutcome::missing, "-> WARNING: RAW audio is 0 bytes! (Engine gave no samples)"},
  };
  for (const auto& c : cases) {
    engine.spoken.clear();
    engine.outcomes = {{"good", {RawOutcome::samples, 48000}}, {"bad", {c.kind, 0}}};
    std::vector<Chapter> chapters = {chapter("One", {"good", "bad"}), chapter("Two", {"good"})};
    run(chapters);
    EXPECT_TRUE(logged(c.line)) << c.line << "\n" << log;
    EXPECT_DOUBLE_EQ(chapters[1].start_sec, 1.0) << c.line;
    EXPECT_EQ(engine.spoken.size(), 3u) << c.line;
    EXPECT_EQ(outcome.result, ExportResult::written) << c.line;
    EXPECT_EQ(outcome.unspoken, 1u) << c.line;
    EXPECT_TRUE(logged("Sentences that could not be spoken (missing from the audiobook): 1")) << c.line;
    EXPECT_TRUE(logged("Estimated duration: 2.00 seconds.")) << c.line;
    EXPECT_TRUE(scratch.leftovers().empty()) << c.line;
  }
}

// A stop request leaves no file of the export's behind and the output as it
// was, wherever it comes: before the first sentence, in the middle of a
// chapter, or while the file is being finished.
TEST_F(Export, CancelAtAnyMomentLeavesNothingBehind) {
  const struct {
    const char* name;
    std::function<void(Export&)> arm;
  } cases[] = {
      {"before the first sentence", [](Export& t) { t.cancel.cancel(); }},
      {"mid-chapter",
       [](Export& t) {
         t.engine.on_speak = [&t](const std::string& text) {
           if (text == "a7") t.cancel.cancel();
         };
       }},
      {"when all is spoken", [](Export& t) { t.on_progress = [&t](int p) { if (p == 90) t.cancel.cancel(); }; }},
      {"when the file is complete", [](Export& t) { t.on_progress = [&t](int p) { if (p == 95) t.cancel.cancel(); }; }},
      {"while a sentence's synthesis hangs",
       [](Export& t) {
         t.engine.outcomes["a7"] = {RawOutcome::hangs};
         t.canceller = std::thread([&t] {
           for (int waited = 0; t.engine.hangs_begun == 0 && waited < 10000; ++waited) {
             std::this_thread::sleep_for(std::chrono::milliseconds(1));
           }
           t.cancel.cancel();
         });
       }},
  };
  for (const auto& c : cases) {
    cancel = CancelToken::make();
    engine.outcomes.clear();
    engine.on_speak = nullptr;
    on_progress = nullptr;
    progress.clear();
    write_file(output, "an older file");
    c.arm(*this);
    std::vector<std::string> sentences;
    for (int i = 0; i < 20; ++i) sentences.push_back("a" + std::to_string(i));
    std::vector<Chapter> chapters = {chapter("A", sentences)};
    run(chapters);
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(outcome.result, ExportResult::cancelled) << c.name << "\n" << log;
    EXPECT_TRUE(logged("Export Cancelled: nothing was written")) << c.name;
    EXPECT_FALSE(logged("=== M4B Export Successfully Finished ===")) << c.name;
    EXPECT_EQ(read_file(output), "an older file") << c.name;
    EXPECT_EQ(beside_output(), std::vector<std::string>{"book.m4b"}) << c.name;
    EXPECT_TRUE(scratch.leftovers().empty()) << c.name;
    EXPECT_EQ(progress.back(), 100) << c.name;
  }
}

TEST_F(Export, FailureToWriteLeavesTheOutputAsItWasAndSaysWhy) {
  // Nobody, not even root, can create files in /proc.
  output = "/proc/book.m4b";
  std::vector<Chapter> chapters = {chapter("A", {"a"})};
  run(chapters);
  EXPECT_EQ(outcome.result, ExportResult::failed);
  EXPECT_EQ(outcome.error.rfind("cannot create a file in /proc: ", 0), 0u) << outcome.error;
  EXPECT_TRUE(engine.spoken.empty());
  EXPECT_EQ(progress, std::vector<int>{100});

  // A disk that fills up while the audio is written: the file size limit
  // makes the write fail as a full disk would.
  output = scratch / "book.m4b";
  write_file(output, "an older file");
  progress.clear();
  engine.default_bytes = 48000;
  std::vector<std::string> sentences(40, "a second of speech");
  std::vector<Chapter> long_book = {chapter("A", sentences)};
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 60000;  // the fake engine's temporary files stay far below this
  ::setrlimit(RLIMIT_FSIZE, &small);
  run(long_book);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(outcome.result, ExportResult::failed);
  EXPECT_TRUE(std::regex_match(outcome.error, std::regex("cannot (write|finish) the audiobook: File too large")))
      << outcome.error;
  EXPECT_TRUE(logged("Export Fatal: " + outcome.error)) << log;
  EXPECT_EQ(read_file(output), "an older file");
  EXPECT_EQ(beside_output(), std::vector<std::string>{"book.m4b"});
  EXPECT_TRUE(scratch.leftovers().empty());
  EXPECT_EQ(progress.back(), 100);
}

TEST_F(Export, ProgressCallbackThatFailsEndsTheExportButStillHears100) {
  write_file(output, "an older file");
  std::vector<Chapter> chapters = {chapter("A", {"a", "b"})};
  on_progress = [](int p) {
    if (p == 90) throw std::runtime_error("the page is gone");
  };
  run(chapters);
  EXPECT_EQ(outcome.result, ExportResult::failed);
  EXPECT_EQ(outcome.error, "the page is gone");
  EXPECT_TRUE(logged("Export Fatal: the page is gone")) << log;
  EXPECT_EQ(progress, (std::vector<int>{0, 42, 90, 100}));
  EXPECT_EQ(read_file(output), "an older file");
  EXPECT_EQ(beside_output(), std::vector<std::string>{"book.m4b"});
  EXPECT_TRUE(scratch.leftovers().empty());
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
    const auto& audio = info["streams"][0];
    EXPECT_EQ(audio["codec_name"], "aac") << c.name;
    EXPECT_EQ(audio["sample_rate"], "24000") << c.name;
    EXPECT_EQ(audio["channels"], 1) << c.name;
    // The iTunes-style item names themselves, 0xA9 first.
    const std::string bytes = read_file(output);
    for (const char* item : {"\251nam", "\251ART", "\251alb"}) {
      EXPECT_NE(bytes.find(item), std::string::npos) << c.name << " " << item + 1;
    }
    EXPECT_EQ(bytes.find("covr") != std::string::npos, c.covers == 1) << c.name;
    if (c.covers == 1) {
      EXPECT_NE(bytes.find(jpeg), std::string::npos) << "the cover is stored as given";
    }
  }
}

TEST_F(Export, LogsEveryStepOnStandardError) {
  engine.outcomes = {{"Grüße\naus einem Satz, der länger als vierzig Zeichen ist.", {RawOutcome::samples, 48000}}};
  std::vector<Chapter> chapters = {
      chapter("C", {"Grüße\naus einem Satz, der länger als vierzig Zeichen ist.", " "})};
  run(chapters);
  const std::string expected =
      "\n"
      "\\[DEBUG-Core\\] === M4B Export Started ===\n"
      "\\[DEBUG-Core\\] Total chapters: 1, Total chunks: 2\n"
      "\\[DEBUG-Core\\] Encoding AAC in-process \\(48 kb/s, fast coder\\) into book\\.m4b\\.part-......\n"
      "\n"
      "\\[DEBUG-Core\\] Processing chunk 1/2 \\| Length: 57 chars\n"
      "\\[DEBUG-Core\\] Text Preview: Grüße aus einem Satz, der länger als vie\\.\\.\\.\n"
      "\\[DEBUG-Core\\] -> Generated RAW size: 48000 bytes\n"
      "\n"
      "\\[DEBUG-Core\\] Speaking complete\\. Total AAC size so far: (\\d+) bytes\\.\n"
      "\\[DEBUG-Core\\] Estimated duration: 1\\.00 seconds\\.\n"
      "\\[DEBUG-Core\\] Finishing the M4B in-process \\(tags, cover and chapter marks are written with it\\)\\.\\.\\.\n"
      "\\[DEBUG-Core\\] Moved to output path: [^\n]*/book\\.m4b\n"
      "\\[DEBUG-Core\\] Chapter marks written: 1 \\(QuickTime chapter track and Nero chpl list\\)\n"
      "\\[DEBUG-Core\\] === M4B Export Successfully Finished ===\n";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log, m, std::regex(expected))) << log;
}

// An export that a kill -9, a crash or a power cut interrupted goes on where
// it was when it is started again, and gives the audiobook that an
// uninterrupted export gives.
class ResumedExport : public Export {
 protected:
  std::vector<Chapter> chapters;

  void SetUp() override {
    Export::SetUp();
    // Points to go on from every second or so of sound, so that a short
    // book has many.
    tools.resume_interval = 24000;
    for (int c = 0; c < 3; ++c) {
      std::vector<std::string> sentences;
      for (int i = 0; i < 12; ++i) {
        const std::string text = "c" + std::to_string(c) + "s" + std::to_string(i);
        sentences.push_back(text);
        // 0.25 to 0.75 s each, an even number of bytes.
        const auto bytes = static_cast<std::size_t>(12000 + (c * 12 + i) * 7919 % 24000) / 2 * 2;
        engine.outcomes[text] = {RawOutcome::samples, bytes};
      }
      if (c == 1) sentences.push_back("  ");
      chapters.push_back(chapter("Chapter " + std::to_string(c + 1), sentences));
    }
  }

  // Runs the export in a child process that kills itself (SIGKILL) at the
  // first progress report of at least percent, as a crash would end it.
  void run_killed_at(int percent, const ExportRequest& request) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      set_log_shown(false);
      export_m4b(engine, request,
                 [percent](int p) {
                   if (p >= percent) ::kill(::getpid(), SIGKILL);
                 },
                 {}, tools);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed at " << percent << ": " << status;
  }

  ExportRequest request_for(const fs::path& target, double rate = 1.5) const {
    return {Book::from_chapters(chapters), "voice-x", rate, std::nullopt, "An Older Title", "The Author",
            target.string()};
  }

  std::vector<std::string> beside_target() const {
    std::vector<std::string> names;
    for (const std::string& name : beside_output()) {
      if (name.starts_with("book.m4b")) names.push_back(name);
    }
    return names;
  }
};

// The title, author and cover are written when the file is completed, so
// the interrupted export's older title ("An Older Title") gives way to the
// one of the export that completes it.
TEST_F(ResumedExport, KilledAtAnyPointGoesOnToTheSameAudiobook) {
  output = scratch / "whole.m4b";
  run(chapters);
  ASSERT_EQ(outcome.result, ExportResult::written) << log;
  const std::string whole = read_file(output);
  const std::string whole_audio = test::decoded_md5(output);
  const auto whole_info = test::probe(output);
  ASSERT_EQ(whole_info["chapters"].size(), 3u);

  output = scratch / "book.m4b";
  // Before the first point, early, halfway, late, and with all spoken.
  for (const int percent : {0, 30, 45, 80, 90}) {
    SCOPED_TRACE(percent);
    run_killed_at(percent, request_for(output));
    EXPECT_FALSE(fs::exists(output));
    // The part file and its journal wait beside the target.
    const std::vector<std::string> left = beside_target();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(std::regex_match(left[0], std::regex(R"(book\.m4b\.part-\w{6})"))) << left[0];
    EXPECT_EQ(left[1], left[0] + ".journal");

    progress.clear();
    run(chapters);
    ASSERT_EQ(outcome.result, ExportResult::written) << log;
    // Killed at the first report, it had no point to go on from yet.
    EXPECT_EQ(log.find("] Resuming from sentence ") != std::string::npos, percent > 0) << log;
    EXPECT_EQ(progress.front() > 0, percent > 0);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(read_file(output) == whole) << "not the same file, byte for byte";
    EXPECT_EQ(test::decoded_md5(output), whole_audio);
    EXPECT_EQ(test::probe(output)["chapters"], whole_info["chapters"]);
    EXPECT_EQ(beside_target(), std::vector<std::string>{"book.m4b"});
    fs::remove(output);
  }
}

TEST_F(ResumedExport, AnotherRequestOrACancelLeavesNothingToGoOnFrom) {
  // Another speed is another sound: the parts of the first are not used.
  run_killed_at(45, request_for(output, 1.25));
  ASSERT_EQ(beside_target().size(), 2u);
  run(chapters);
  ASSERT_EQ(outcome.result, ExportResult::written) << log;
  EXPECT_EQ(log.find("] Resuming from sentence "), std::string::npos) << log;
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(beside_target(), std::vector<std::string>{"book.m4b"});
  const std::string fresh = read_file(output);

  // A cancel of an export that went on removes its parts as well. (The
  // speech's temporary files of the killed run go at the next start, as the
  // application and owlore-export start.)
  fs::remove(output);
  run_killed_at(45, request_for(output));
  remove_stale_temp_files();
  progress.clear();
  on_progress = [this](int p) {
    if (p >= 60) cancel.cancel();
  };
  run(chapters);
  EXPECT_EQ(outcome.result, ExportResult::cancelled) << log;
  EXPECT_NE(log.find("] Resuming from sentence "), std::string::npos) << log;
  EXPECT_TRUE(beside_target().empty());
  EXPECT_TRUE(scratch.leftovers().empty());
  EXPECT_FALSE(fresh.empty());
}

TEST_F(ResumedExport, StaleFilesOfOtherExportsGoAtTheNextExportIntoTheFolder) {
  const auto now = fs::file_time_type::clock::now();
  const struct {
    const char* name;
    fs::file_time_type::duration age;
    bool kept;
  } files[] = {
      // Another book's export, interrupted yesterday, may still go on.
      {"other.m4b.part-AbC123", std::chrono::hours(24), true},
      {"other.m4b.part-AbC123.journal", std::chrono::hours(24), true},
      // One older than a week will not.
      {"old.m4b.part-XyZ789", std::chrono::hours(24 * 8), false},
      {"old.m4b.part-XyZ789.journal", std::chrono::hours(24 * 8), false},
      // Parts without a journal, from a version that kept none.
      {"legacy.m4b.part-Qq1234", std::chrono::hours(2), false},
      {"legacy.epub.audio-Rr5678", std::chrono::hours(2), false},
      // ... unless they were written a moment ago: an export may be making them.
      {"new.m4b.part-Ss9012", std::chrono::minutes(1), true},
      // Files of the user's that only look alike.
      {"notes.txt.part-Tt3456", std::chrono::hours(24 * 30), true},
      {"book.m4b.part-short", std::chrono::hours(24 * 30), true},
  };
  for (const auto& f : files) {
    write_file(scratch / f.name, "x");
    fs::last_write_time(scratch / f.name, now - f.age);
  }
  run(chapters);
  ASSERT_EQ(outcome.result, ExportResult::written) << log;
  for (const auto& f : files) EXPECT_EQ(fs::exists(scratch / f.name), f.kept) << f.name;
}

// The macOS path: a combined recording converted by afconvert, tagged by
// TagLib and given chapter marks by the chapter tool. Here afconvert is a
// stand-in that insists on the macOS arguments and lets ffmpeg convert, and
// the chapter tool records what it was given unless a test says otherwise.
class MacExport : public Export {
 protected:
  fs::path resources = scratch / "resources";
  fs::path fake_bin = scratch / "fake-bin";
  std::optional<test::ScopedEnv> path_env;

  void SetUp() override {
    Export::SetUp();
    tools.converter = AudioConverter::afconvert;
    fs::create_directory(resources);
    fs::create_directory(fake_bin);
    test::write_script(resources / "mp4chaps",
                       "printf '%s\\n' \"$@\" > '" + (scratch / "seen.args").string() + "'\n"
                       "cp \"${2%.*}.chapters.txt\" '" + (scratch / "seen.chapters.txt").string() + "'");
    tools.resource_dir = resources;
    test::write_script(fake_bin / "afconvert",
                       "[ $# -eq 6 ] && [ \"$1\" = -f ] && [ \"$2\" = m4af ] && [ \"$3\" = -d ] && [ \"$4\" = aac ] "
                       "|| { echo \"unexpected arguments: $*\" >&2; exit 9; }\n"
                       "case \"$5\" in *.wav) ;; *) echo \"input $5\" >&2; exit 8;; esac\n"
                       "case \"$6\" in *.m4a) ;; *) echo \"output $6\" >&2; exit 7;; esac\n"
                       "exec ffmpeg -nostdin -v error -y -i \"$5\" -c:a aac \"$6\"");
    path_env.emplace("PATH", fake_bin.string() + ":" + std::getenv("PATH"));
  }
};

TEST_F(MacExport, ConvertsTagsAndHandsTheChapterListToTheChapterTool) {
  engine.outcomes = {{"s1", {RawOutcome::samples, 48000}},
                     {" Two words ", {RawOutcome::samples, 72000}},
                     {"s3", {RawOutcome::samples, 24000}},
                     {"s4", {RawOutcome::samples, 24000}}};
  std::vector<Chapter> chapters = {chapter("One", {"s1", " ", " Two words ", "s3"}),
                                   chapter("Only blanks", {"  ", "\t\u3000"}), chapter("Two", {"s4"})};
  run(chapters, test::make_jpeg());
  EXPECT_EQ(outcome.result, ExportResult::written) << log;
  // The chapter of blank sentences is heard as nothing and gives no mark.
  EXPECT_EQ(read_file(scratch / "seen.chapters.txt"), "00:00:00.000 One\n00:00:03.000 Two\n");
  EXPECT_EQ(read_file(scratch / "seen.args"), "-i\n" + output.string() + "\n");
  EXPECT_FALSE(fs::exists(scratch / "book.chapters.txt"));
  EXPECT_FALSE(logged("afconvert ERROR!")) << log;
  EXPECT_TRUE(logged("Executing final afconvert (WAV -> M4A)..."));
  EXPECT_TRUE(logged("Tagging metadata..."));
  EXPECT_TRUE(logged("Executing mp4chaps for chapter injection..."));
  EXPECT_EQ(progress, (std::vector<int>{0, 12, 24, 36, 90, 95, 100}));
  const auto info = test::probe(output);
  ASSERT_FALSE(info.is_null());
  EXPECT_EQ(info["format"]["tags"]["title"], "The Title");
  EXPECT_TRUE(scratch.leftovers().empty());
}

TEST_F(MacExport, FailedConversionLeavesTheOutputAsItWasAndNoTemporaryFile) {
  const fs::path failing_bin = scratch / "failing-bin";
  fs::create_directory(failing_bin);
  test::write_script(failing_bin / "afconvert", "echo 'converter says'; echo 'converter broke' >&2; exit 3");
  const fs::path no_bin = scratch / "no-bin";
  fs::create_directory(no_bin);

  const struct {
    const char* name;
    std::string path;
    std::vector<std::string> lines;
    std::vector<int> last_progress;
  } cases[] = {
      {"converter fails",
       failing_bin.string() + ":" + std::getenv("PATH"),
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
    EXPECT_EQ(outcome.result, ExportResult::failed) << c.name;
    EXPECT_FALSE(outcome.error.empty()) << c.name;
    EXPECT_EQ(read_file(output), "an older file") << c.name;
    EXPECT_EQ(progress, c.last_progress) << c.name;
    EXPECT_TRUE(scratch.leftovers().empty()) << c.name;
    EXPECT_FALSE(fs::exists(scratch / "seen.args")) << c.name;
    EXPECT_FALSE(fs::exists(scratch / "book.chapters.txt")) << c.name;
  }
}

TEST_F(MacExport, WithoutAWorkingChapterToolTheAudiobookHasNoMarksButIsFinished) {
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
      const test::ScopedEnv env("PATH", fake_bin.string() + ":/usr/bin:/bin");
      run(chapters);
    }
    EXPECT_NE(log.find("[DEBUG-Core] " + c.line), std::string::npos) << c.name << "\n" << log;
    EXPECT_TRUE(logged("=== M4B Export Successfully Finished ===")) << c.name;
    EXPECT_EQ(outcome.result, ExportResult::written) << c.name;
    EXPECT_FALSE(fs::exists(scratch / "book.chapters.txt")) << c.name;
    EXPECT_EQ(progress.back(), 100) << c.name;
    const auto info = test::probe(output);
    ASSERT_FALSE(info.is_null()) << c.name;
    EXPECT_TRUE(info["chapters"].empty()) << c.name;
    EXPECT_TRUE(scratch.leftovers().empty()) << c.name;
  }
}

TEST_F(MacExport, KeepsAFileOfTheUsersThatHasTheChapterListsName) {
  write_file(scratch / "book.chapters.txt", "my own notes\n");
  std::vector<Chapter> chapters = {chapter("Mine", {"a"})};
  run(chapters);
  EXPECT_EQ(read_file(scratch / "seen.chapters.txt"), "00:00:00.000 Mine\n");
  EXPECT_EQ(read_file(scratch / "book.chapters.txt"), "my own notes\n");
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(scratch.dir())) files += e.is_regular_file();
  EXPECT_EQ(files, 4u);  // the audiobook, the user's file and what the tool saw
}

TEST_F(MacExport, MovesTheAudiobookAcrossFileSystems) {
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

// A conversion of a long book runs for minutes: Cancel must end it, not
// wait for it, and leave nothing behind.
TEST_F(MacExport, CancelStopsARunningConversionAndLeavesNothing) {
  const fs::path slow_bin = scratch / "slow-bin";
  fs::create_directory(slow_bin);
  const fs::path started = scratch / "conversion.started";
  test::write_script(slow_bin / "afconvert", "touch '" + started.string() + "'; exec sleep 60");
  write_file(output, "an older file");
  canceller = std::thread([this, started] {
    while (!fs::exists(started) && !cancel.wait_for(std::chrono::milliseconds(20))) {
    }
    cancel.cancel();
  });
  std::vector<Chapter> chapters = {chapter("A", {"a"})};
  const auto begin = std::chrono::steady_clock::now();
  {
    const test::ScopedEnv env("PATH", slow_bin.string() + ":" + std::getenv("PATH"));
    run(chapters);
  }
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  EXPECT_TRUE(fs::exists(started));
  EXPECT_EQ(outcome.result, ExportResult::cancelled) << log;
  EXPECT_TRUE(logged("Export Cancelled: nothing was written")) << log;
  EXPECT_EQ(read_file(output), "an older file");
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(scratch.leftovers().empty());
  fs::remove(started);
  EXPECT_EQ(beside_output(), (std::vector<std::string>{"book.m4b", "fake-bin", "resources", "slow-bin"}));
}

TEST_F(MacExport, ReportsToItsCallerWhenTheRecordingsTemporaryFileCannotBeCreated) {
  std::vector<Chapter> chapters = {chapter("A", {"a"})};
  // Nobody, not even root, can create files in /proc.
  const test::ScopedEnv env("TMPDIR", "/proc");
  testing::internal::CaptureStderr();
  bool threw = false;
  try {
    export_m4b(engine, {Book::from_chapters(chapters), "", 1.0, std::nullopt, "T", "A", output.string()},
               [this](int p) { progress.push_back(p); }, {}, tools);
  } catch (const std::system_error&) {
    threw = true;
  }
  log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(threw);
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(log, "\n[DEBUG-Core] === M4B Export Started ===\n[DEBUG-Core] Total chapters: 1, Total chunks: 1\n");
  EXPECT_TRUE(engine.spoken.empty());
  EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace owlore
