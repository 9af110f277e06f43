// The read-along outputs with a speech engine that writes known samples: the
// audiobook's WebVTT subtitles, read back by ffmpeg, and the read-along
// EPUB, checked by epubcheck, its overlays' clips measured against its audio
// files as ffprobe reads them.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <cstdio>
#include <map>

#include "core/export/m4b_export.h"
#include "core/export/read_along.h"
#include "core/export/read_along_epub.h"
#include "core/export/webvtt.h"
#include "core/metadata/zip_archive.h"
#include "core/system/process.h"
#include "tests/export/export_support.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;
using test::RawOutcome;

// Samples per second of the fake engine's sound. The tests divide sample counts by it to get
// seconds, and use 0.5 / kRate, about 21 microseconds, as a tolerance of half a sample.
constexpr int kRate = 24000;

Chapter chapter(std::string title, std::vector<std::string> sentences) {
  Chapter c;
  c.title = std::move(title);
  c.sentences = std::move(sentences);
  return c;
}

// "H:MM:SS.ffffff" as seconds.
double clock_seconds(const std::string& clock) {
  // A failed match is reported but does not end the helper: fields that were not read stay 0 and
  // the sum is still returned. "1:02:03.5" gives 3600 + 120 + 3.5 = 3723.5.
  unsigned h = 0, m = 0;
  double s = 0;
  EXPECT_EQ(std::sscanf(clock.c_str(), "%u:%u:%lf", &h, &m, &s), 3) << clock;
  return h * 3600.0 + m * 60.0 + s;
}

// The cues ffmpeg reads from a subtitle file: start and end in seconds.
std::vector<std::pair<double, double>> cues_read_by_ffmpeg(const fs::path& file) {
  // Each packet of the subtitle stream is one cue, so the packets' times show what a player would
  // get from the file, apart from how its text is spelled.
  ProcessOptions options;
  options.capture_output = true;
  const ProcessResult r = Process::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type:packet=pts_time,duration_time",
                                        "-of", "json", file.string()},
                                       options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // With exceptions turned off, output that is not JSON gives a discarded value. The list then
  // comes back empty and the caller's size check fails, rather than the test ending in a throw.
  const auto info = nlohmann::json::parse(r.out, nullptr, false);
  std::vector<std::pair<double, double>> cues;
  if (info.is_discarded()) return cues;
  EXPECT_EQ(info["streams"][0]["codec_type"], "subtitle");
  for (const auto& p : info["packets"]) {
    const double start = std::stod(p["pts_time"].get<std::string>());
    cues.emplace_back(start, start + std::stod(p["duration_time"].get<std::string>()));
  }
  return cues;
}

class ReadAlong : public testing::Test {
 public:  // the cancel cases arm the fixture from outside
  test::Scratch scratch;
  test::FakeEngine engine;
  fs::path output;
  ExportTools tools;
  ExportOutcome outcome;
  CancelToken cancel = CancelToken::make();
  std::function<void(int)> on_progress;
  std::string log;
  // A book whose sentences get known lengths: a blank sentence and a whole
  // chapter of them, which are never spoken, and one the engine fails on.
  std::vector<Chapter> chapters = {
      chapter("One", {"First words.", " ", "Two <b>&amp;</b>\nlines --> on.\n", "\n", "It fails.", "Last."}),
      chapter("Only blanks", {"  ", "\t\u3000"}), chapter("Three", {"Alone."})};

  // Also called by hand between the cancel cases, so it has to set the engine's outcomes in full
  // each time.
  void SetUp() override {
    tools.converter = AudioConverter::in_process;
    tools.speech_workers = 2;
    // Sizes are in bytes, two to a sample. The spoken sentences end at samples 24001, 60001, 61001
    // and 73346, so chapter One lasts 61001 samples and the whole book 73346, or 3.056 s. The
    // sentence that fails adds no time. The times expected in the tests below follow from these
    // numbers.
    engine.outcomes = {{"First words.", {RawOutcome::samples, 2 * 24001}},
                       {"Two <b>&amp;</b>\nlines --> on.\n", {RawOutcome::samples, 2 * 36000}},
                       {"It fails.", {RawOutcome::fails, 0}},
                       {"Last.", {RawOutcome::samples, 2 * 1000}},
                       {"Alone.", {RawOutcome::samples, 2 * 12345}}};
  }

  // Runs one export into the scratch directory and keeps its outcome and what it wrote to stderr.
  // The request is built anew from chapters each time, so nothing of an earlier run's request is
  // reused.
  void run(ExportFormat format, bool subtitles) {
    output = scratch / (format == ExportFormat::epub ? "book.epub" : "book.m4b");
    ExportRequest request{Book::from_chapters(chapters, "Read Along"), "voice-x", 1.0, test::make_jpeg(),
                          "Read Along", "An Author", output.string()};
    request.format = format;
    request.subtitles = subtitles;
    // Looks up on_progress at each call, so a case may set it or leave it null before run().
    const auto progress = [this](int p) {
      if (on_progress) on_progress(p);
    };
    // Held back so that the log can be shown with a failed expectation. The capture must be closed
    // by GetCapturedStderr before another one starts.
    testing::internal::CaptureStderr();
    outcome = format == ExportFormat::epub ? export_read_along(engine, request, progress, cancel, tools)
                                           : export_m4b(engine, request, progress, cancel, tools);
    log = testing::internal::GetCapturedStderr();
  }

  // Leaves out the temporary folder, which lies inside the scratch directory, and sorts the names
  // because a directory is listed in no fixed order.
  std::vector<std::string> files_beside_output() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(scratch.dir())) {
      if (e.path() != scratch.tmp()) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(WebVtt, TimesRoundToTheMillisecondAndTextCannotEndOrMarkUpACue) {
  // At 24 samples to the millisecond, 11 samples are 0.458 ms and round down, while 12 are exactly
  // half and round up. 1439999 samples are a hair under a minute, so the rounding must carry
  // through the seconds into the minutes. The last case shows that hours run on past 24, with a
  // sample count too large for a signed 32-bit integer.
  const struct {
    std::uint64_t sample;
    const char* text;
  } times[] = {{0, "00:00:00.000"},           {11, "00:00:00.000"},          {12, "00:00:00.001"},
               {24000, "00:00:01.000"},       {24001, "00:00:01.000"},       {23999 + 24000 * 59, "00:01:00.000"},
               {24000ull * 3600 * 27 + 36, "27:00:00.002"}};
  for (const auto& t : times) EXPECT_EQ(format_webvtt_time(t.sample, kRate), t.text) << t.sample;

  // A blank line would end a cue early and "-->" would read as a timing line, so runs of white
  // space, the ideographic space included, become one space and the markup characters are escaped.
  const std::pair<const char*, const char*> texts[] = {
      {"  Plain words. ", "Plain words."},
      {"Two\n\nparagraphs\r\nin one\tcue", "Two paragraphs in one cue"},
      {"a --> b", "a --&gt; b"},
      {"<i>x</i> & y", "&lt;i&gt;x&lt;/i&gt; &amp; y"},
      {"\u3000全角\u3000空白\u3000", "全角 空白"},
  };
  for (const auto& [in, out] : texts) EXPECT_EQ(webvtt_cue_text(in), out) << in;

  // Only an extension of the file name is replaced: the dot in the directory "v1.2" must not be
  // taken for one.
  EXPECT_EQ(subtitles_path("/a/Book - Author.m4b"), "/a/Book - Author.vtt");
  EXPECT_EQ(subtitles_path("/a/v1.2/noext"), "/a/v1.2/noext.vtt");
}

TEST_F(ReadAlong, SubtitlesTimeEverySpokenSentenceOnTheAudiobooksTimeline) {
  run(ExportFormat::m4b, true);
  ASSERT_EQ(outcome.result, ExportResult::written) << outcome.error << log;
  EXPECT_EQ(files_beside_output(), (std::vector<std::string>{"book.m4b", "book.vtt"}));
  // 24001 samples end at 1.000 s (rounded), and the next cue starts there.
  EXPECT_EQ(test::read_file(scratch / "book.vtt"),
            "WEBVTT\n"
            "\n1\n00:00:00.000 --> 00:00:01.000\nFirst words.\n"
            "\n2\n00:00:01.000 --> 00:00:02.500\nTwo &lt;b&gt;&amp;amp;&lt;/b&gt; lines --&gt; on.\n"
            "\n3\n00:00:02.500 --> 00:00:02.542\nLast.\n"
            "\n4\n00:00:02.542 --> 00:00:03.056\nAlone.\n");
  const auto cues = cues_read_by_ffmpeg(scratch / "book.vtt");
  // Must stop the test on a mismatch, since the loop indexes both lists. Four entries are
  // expected, one per sentence that gave sound.
  ASSERT_EQ(cues.size(), outcome.sentence_times.size());
  for (std::size_t i = 0; i < cues.size(); ++i) {
    // Half a millisecond is the most that rounding can move a time: sample 61001 is 2.541708 s and
    // its cue says 2.542.
    EXPECT_NEAR(cues[i].first, outcome.sentence_times[i].start / double(kRate), 0.0005) << i;
    EXPECT_NEAR(cues[i].second, outcome.sentence_times[i].end / double(kRate), 0.0005) << i;
  }
  // The last cue ends where the audiobook's sound ends.
  const auto info = test::probe(output);
  ASSERT_FALSE(info.is_null());
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), cues.back().second, 0.0005);
}

TEST_F(ReadAlong, EpubPassesEpubcheckAndItsClipsCoverEachChaptersAudio) {
  run(ExportFormat::epub, false);
  ASSERT_EQ(outcome.result, ExportResult::written) << outcome.error << log;
  // Checked before the loop below unpacks the chapters' audio into the same directory.
  EXPECT_EQ(files_beside_output(), std::vector<std::string>{"book.epub"});

  ProcessOptions options;
  options.capture_output = true;
  const ProcessResult check = Process::run({"java", "-jar", "/usr/share/java/epubcheck.jar", output.string()}, options);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("0 fatals / 0 errors / 0 warnings"), std::string::npos) << check.out << check.err;

  const ZipArchive epub(output);
  pugi::xml_document package;
  ASSERT_TRUE(package.load_string(epub.read("OEBPS/package.opf").c_str()));
  std::map<std::string, double> durations;  // by the overlay's id; "" for the book
  for (const auto& meta : package.select_nodes("//*[local-name()='meta'][@property='media:duration']")) {
    // An overlay's duration names it in "refines", as "#overlay-chapter-0001". The book's total
    // has no such attribute, which pugixml reads as an empty string, hence the "" key.
    durations[meta.node().attribute("refines").value()] = clock_seconds(meta.node().text().get());
  }
  EXPECT_EQ(package.select_node("//*[local-name()='meta'][@property='media:active-class']").node().text().get(),
            std::string(kActiveClass));

  // Chapter 2 says nothing: a document, but no overlay and no audio.
  EXPECT_TRUE(epub.contains("OEBPS/text/chapter-0002.xhtml"));
  EXPECT_FALSE(epub.contains("OEBPS/smil/chapter-0002.smil"));
  EXPECT_FALSE(epub.contains("OEBPS/audio/chapter-0002.m4a"));

  // The sentences each chapter's overlay times: the blank one and the one
  // that failed have no par.
  const std::vector<std::pair<std::string, std::vector<std::string>>> heard = {
      {"chapter-0001", {"s0", "s2", "s5"}}, {"chapter-0003", {"s8"}}};
  double book_seconds = 0;
  for (const auto& [stem, ids] : heard) {
    SCOPED_TRACE(stem);
    pugi::xml_document smil, text;
    ASSERT_TRUE(smil.load_string(epub.read("OEBPS/smil/" + stem + ".smil").c_str()));
    ASSERT_TRUE(text.load_string(epub.read("OEBPS/text/" + stem + ".xhtml").c_str()));
    const fs::path audio = scratch / (stem + ".m4a");
    // ffprobe is given a path, so the audio is taken out of the archive first.
    test::write_file(audio, epub.read("OEBPS/audio/" + stem + ".m4a"));
    const auto info = test::probe(audio);
    ASSERT_FALSE(info.is_null());
    const double seconds = std::stod(info["format"]["duration"].get<std::string>());
    EXPECT_EQ(info["streams"][0]["codec_name"], "aac");

    std::vector<std::string> got;
    double end = 0;
    double sum = 0;
    for (const auto& par : smil.select_nodes("//*[local-name()='par']")) {
      const pugi::xml_node clip = par.node().child("audio");
      const std::string src = par.node().child("text").attribute("src").value();
      const std::string id = src.substr(src.find('#') + 1);
      got.push_back(id);
      EXPECT_EQ(src.substr(0, src.find('#')), "../text/" + stem + ".xhtml");
      EXPECT_EQ(std::string(clip.attribute("src").value()), "../audio/" + stem + ".m4a");
      // Each clip begins where the one before it ends.
      const double begin = clock_seconds(clip.attribute("clipBegin").value());
      // Starting from end = 0, this makes the clips cover the chapter without gap or overlap.
      // Exact equality is fair because equal clock values parse to the same double.
      EXPECT_DOUBLE_EQ(begin, end) << id;
      end = clock_seconds(clip.attribute("clipEnd").value());
      sum += end - begin;
      const std::string span = "//*[local-name()='span'][@id='" + id + "']";
      EXPECT_TRUE(text.select_node(span.c_str())) << id;
    }
    EXPECT_EQ(got, ids);
    // Half a sample is far finer than a millisecond: chapter One lasts 2.541708 s, and clips
    // rounded to 2.542 would fail here.
    EXPECT_NEAR(sum, seconds, 0.5 / kRate);
    EXPECT_NEAR(durations["#overlay-" + stem], seconds, 0.5 / kRate);
    book_seconds += seconds;
  }
  // Each of the two chapters may be off by half a sample, so their sum is allowed a whole one.
  EXPECT_NEAR(durations[""], book_seconds, 1.0 / kRate);
  // The sentence the engine failed on is still in the text, without a clip.
  EXPECT_NE(epub.read("OEBPS/text/chapter-0001.xhtml").find("<span id=\"s4\">It fails.</span>"), std::string::npos);
}

// Cancelled or failed, an export leaves nothing of its own beside the target
// (no audio of a chapter, no subtitles) and what was there as it was.
TEST_F(ReadAlong, CancelAndFailureLeaveNothingBehind) {
  // Each case arms the fixture to cancel or fail at one stage. "Alone." stands in the third
  // chapter, the second with anything to speak. The failing case clears the outcomes and sets the
  // default size to 0, so that no sentence gives sound.
  const struct {
    const char* name;
    ExportFormat format;
    std::function<void(ReadAlong&)> arm;
    ExportResult result;
  } cases[] = {
      {"epub: at a sentence of the second chapter", ExportFormat::epub,
       [](ReadAlong& t) {
         t.engine.on_speak = [&t](const std::string& s) {
           if (s == "Alone.") t.cancel.cancel();
         };
       },
       ExportResult::cancelled},
      {"epub: when all is spoken", ExportFormat::epub,
       [](ReadAlong& t) { t.on_progress = [&t](int p) { if (p == 90) t.cancel.cancel(); }; }, ExportResult::cancelled},
      {"epub: when the container is written", ExportFormat::epub,
       [](ReadAlong& t) { t.on_progress = [&t](int p) { if (p == 95) t.cancel.cancel(); }; }, ExportResult::cancelled},
      {"epub: nothing could be spoken", ExportFormat::epub,
       [](ReadAlong& t) { t.engine.default_bytes = 0, t.engine.outcomes.clear(); }, ExportResult::failed},
      {"subtitles: when the audiobook is complete", ExportFormat::m4b,
       [](ReadAlong& t) { t.on_progress = [&t](int p) { if (p == 95) t.cancel.cancel(); }; }, ExportResult::cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the token cancelled by the case before and its hooks must be
    // replaced first.
    cancel = CancelToken::make();
    on_progress = nullptr;
    engine.on_speak = nullptr;
    // Brings back the outcomes that the failing case clears. Without them the subtitles case after
    // it would not have the sound laid down for its sentences.
    SetUp();
    engine.default_bytes = 4800;
    const fs::path target = scratch / (c.format == ExportFormat::epub ? "book.epub" : "book.m4b");
    // Both files exist beforehand, so the checks catch a target that was replaced or removed as
    // well as one that was newly made.
    test::write_file(target, "the user's file");
    test::write_file(scratch / "book.vtt", "the user's subtitles");
    // Comes after all the resets, which would otherwise undo what the case sets up.
    c.arm(*this);
    run(c.format, c.format == ExportFormat::m4b);
    EXPECT_EQ(outcome.result, c.result) << log;
    if (c.result == ExportResult::failed) {
      EXPECT_NE(outcome.error.find("none of the book's sentences could be spoken"), std::string::npos) << outcome.error;
    }
    EXPECT_EQ(test::read_file(target), "the user's file");
    EXPECT_EQ(test::read_file(scratch / "book.vtt"), "the user's subtitles");
    // Just the target and book.vtt: a part file or a chapter's audio would raise the count.
    EXPECT_EQ(files_beside_output().size(), 2u) << testing::PrintToString(files_beside_output());
    EXPECT_TRUE(scratch.leftovers().empty()) << testing::PrintToString(scratch.leftovers());
    // The last case writes book.m4b, and a book.epub left from the case before would make three
    // files.
    fs::remove(target);
  }
}

}  // namespace
}  // namespace owlore
