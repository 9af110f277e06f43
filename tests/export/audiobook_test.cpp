// A whole export as users meet it: espeak-ng's speech spoken on several
// threads, encoded and muxed in-process, read back by ffprobe and by a walk
// of the file's Nero chapter list.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>

#include "core/export/m4b_export.h"
#include "core/speech/platform_engine.h"
#include "tests/export/export_support.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;

// Passes every call on and notes the raw bytes spoken for each text. Calls
// come from several threads at once.
class MeasuringEngine : public SpeechEngine {
 public:
  explicit MeasuringEngine(std::shared_ptr<SpeechEngine> inner) : inner_(std::move(inner)) {}
  // Keyed by the text itself, so a text spoken twice would leave a single entry. The book below
  // therefore uses four different spoken sentences.
  std::map<std::string, std::uintmax_t> raw_sizes;  // guarded by mutex
  std::mutex mutex;

  std::vector<VoiceEntry> get_voices() override { return inner_->get_voices(); }
  std::string generate_play_file(const std::string& text, const std::string& voice_id, double rate_val,
                                 const CancelToken& cancel) override {
    return inner_->generate_play_file(text, voice_id, rate_val, cancel);
  }
  void generate_raw_file(const std::string& text, const std::string& voice_id, double rate_val,
                         const std::string& output_path, const CancelToken& cancel) override {
    inner_->generate_raw_file(text, voice_id, rate_val, output_path, cancel);
    // The size is taken after the inner engine has returned and before the lock, so threads can
    // speak at the same time and wait for each other only while the map is changed.
    const auto size = fs::file_size(output_path);
    std::lock_guard lock(mutex);
    raw_sizes[text] = size;
  }

 private:
  std::shared_ptr<SpeechEngine> inner_;
};

// The raw bytes noted by the engine are the yardstick: chapter starts and total length are worked
// out from them, then compared with what the export returns and with what two separate readers
// find in the finished file.
TEST(Audiobook, ThreeChapterBookHasAacAudioTagsCoverAndChapterMarks) {
  test::Scratch scratch;
  auto engine = std::make_shared<MeasuringEngine>(make_platform_engine());
  std::vector<Chapter> chapters(3);
  // The blank middle sentence is there to be skipped: five sentences go in, four are spoken.
  chapters[0] = {"Chapter One", {"It was a bright cold day in April.", " ", "The clocks were striking thirteen."}};
  chapters[1] = {"Kapitel Zwei – Über", {"Über allen Gipfeln ist Ruh."}};
  chapters[2] = {"Chapter Three", {"- A sentence that begins with a hyphen."}};
  const std::string cover = test::make_jpeg();
  const fs::path output = scratch / "Book Title.m4b";

  std::vector<int> progress;
  testing::internal::CaptureStderr();
  const ExportOutcome outcome =
      export_m4b(*engine, {Book::from_chapters(chapters), "", 1.0, cover, "Book Title", "Ann Author", output.string()},
                 [&progress](int p) { progress.push_back(p); });
  // Fetched before the first ASSERT, because an ASSERT that fails leaves the test at once and
  // would leave standard error captured.
  const std::string log = testing::internal::GetCapturedStderr();
  // The starts come back with the outcome; the checks below read them from the chapters.
  for (std::size_t i = 0; i < outcome.chapter_starts.size(); ++i) chapters.at(i).start_sec = outcome.chapter_starts[i];
  ASSERT_NE(log.find("[DEBUG-Core] === M4B Export Successfully Finished ==="), std::string::npos) << log;
  // Comparing the whole vector pins the order and the number of reports too: one repeated or out
  // of turn fails.
  EXPECT_EQ(progress, (std::vector<int>{0, 17, 34, 51, 90, 95, 100}));
  EXPECT_EQ(log.find("mp4chaps ERROR"), std::string::npos) << log;
  EXPECT_EQ(scratch.leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(scratch / "Book Title.chapters.txt"));

  const auto info = test::probe(output);
  ASSERT_FALSE(info.is_null());
  ASSERT_EQ(engine->raw_sizes.size(), 4u);
  // Put back into reading order, since the map sorts by text. at() throws if a sentence reached
  // the engine in any other form than the chapter holds.
  std::vector<std::uintmax_t> sizes;
  for (const auto& c : chapters) {
    for (const auto& s : c.sentences) {
      if (s != " ") sizes.push_back(engine->raw_sizes.at(s));
    }
  }
  // One second is 48000 bytes: 24000 mono samples of two bytes each.
  const double spoken_sec = static_cast<double>(sizes[0] + sizes[1] + sizes[2] + sizes[3]) / 48000.0;
  ASSERT_GT(spoken_sec, 4.0);
  // Chapter One has two spoken sentences, so the second chapter starts after sizes[0] + sizes[1];
  // 96000 bytes there would mean 2.0 s.
  EXPECT_DOUBLE_EQ(chapters[1].start_sec, static_cast<double>(sizes[0] + sizes[1]) / 48000.0);
  EXPECT_DOUBLE_EQ(chapters[2].start_sec, static_cast<double>(sizes[0] + sizes[1] + sizes[2]) / 48000.0);
  // AAC comes in frames of 1024 samples, about 0.043 s at this rate, so the file's length can't be
  // expected to match the speech exactly.
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), spoken_sec, 0.1);
  EXPECT_EQ(info["format"]["tags"]["title"], "Book Title");
  EXPECT_EQ(info["format"]["tags"]["artist"], "Ann Author");
  EXPECT_EQ(info["format"]["tags"]["album"], "Book Title");

  int aac = 0, jpeg_covers = 0;
  for (const auto& s : info["streams"]) {
    if (s["codec_type"] == "audio") {
      EXPECT_EQ(s["codec_name"], "aac");
      // ffprobe gives the sample rate and the times as JSON strings but the channel count as a
      // number, hence the quotes here and std::stod for the times.
      EXPECT_EQ(s["sample_rate"], "24000");
      EXPECT_EQ(s["channels"], 1);
      ++aac;
    }
    // A cover shows up as a video stream of its own, told from real video by its attached_pic
    // flag.
    if (s["codec_name"] == "mjpeg" && s["disposition"]["attached_pic"] == 1) ++jpeg_covers;
  }
  EXPECT_EQ(aac, 1);
  EXPECT_EQ(jpeg_covers, 1);

  const auto& marks = info["chapters"];
  ASSERT_EQ(marks.size(), 3u);
  // Read straight from the bytes, so this list is checked without relying on ffprobe's reading of
  // the chapters.
  const auto nero = test::nero_chapters(test::read_file(output));
  ASSERT_EQ(nero.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(marks[i]["tags"]["title"], chapters[i].title) << i;
    EXPECT_NEAR(std::stod(marks[i]["start_time"].get<std::string>()), chapters[i].start_sec, 0.001) << i;
    EXPECT_EQ(nero[i].second, chapters[i].title) << i;
    EXPECT_NEAR(nero[i].first, chapters[i].start_sec, 0.001) << i;
  }
  EXPECT_DOUBLE_EQ(chapters[0].start_sec, 0.0);
}

}  // namespace
}  // namespace owlore
