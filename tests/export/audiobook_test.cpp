// A whole export as users meet it: spoken audio, ffmpeg's AAC, TagLib's tags
// and our chapter tool from the build, read back by ffprobe.
#include <gtest/gtest.h>

#include <cmath>

#include "core/audio/m4b_export.h"
#include "tests/export/export_support.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;

// Passes every call on and adds up the raw bytes that were spoken.
class MeasuringEngine : public SpeechEngine {
 public:
  explicit MeasuringEngine(SpeechEngine& inner) : inner_(inner) {}
  std::uintmax_t raw_bytes = 0;

  std::vector<VoiceEntry> get_voices() override { return inner_.get_voices(); }
  std::string generate_play_file(const std::string& text, const std::string& voice_id, double rate_val) override {
    return inner_.generate_play_file(text, voice_id, rate_val);
  }
  void generate_raw_file(const std::string& text, const std::string& voice_id, double rate_val,
                         const std::string& output_path) override {
    inner_.generate_raw_file(text, voice_id, rate_val, output_path);
    raw_bytes += fs::file_size(output_path);
  }

 private:
  SpeechEngine& inner_;
};

TEST(Audiobook, ThreeChapterBookHasAacAudioTagsCoverAndChapterMarks) {
  test::Scratch scratch;
  test::FakeEngine tones;
  tones.outcomes = {{"It was a bright cold day in April.", {test::RawOutcome::samples, 96000}},
                    {"The clocks were striking thirteen.", {test::RawOutcome::samples, 72000}},
                    {"Über allen Gipfeln ist Ruh.", {test::RawOutcome::samples, 60000}},
                    {"- A sentence that begins with a hyphen.", {test::RawOutcome::samples, 84000}}};
  MeasuringEngine engine(tones);
  std::vector<Chapter> chapters(3);
  chapters[0] = {"Chapter One", {"It was a bright cold day in April.", " ", "The clocks were striking thirteen."}};
  chapters[1] = {"Kapitel Zwei – Über", {"Über allen Gipfeln ist Ruh."}};
  chapters[2] = {"Chapter Three", {"- A sentence that begins with a hyphen."}};
  const std::string cover = test::make_jpeg();
  const fs::path output = scratch / "Book Title.m4b";

  testing::internal::CaptureStdout();
  const ExportResult result = export_m4b(engine, chapters, "", 1.0, output.string(), "Book Title",
                                         "Ann Author", cover, {});
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, ExportResult::written) << log;
  EXPECT_EQ(log.find("mp4chaps ERROR"), std::string::npos) << log;
  EXPECT_TRUE(scratch.leftovers().empty());
  EXPECT_FALSE(fs::exists(scratch / "Book Title.chapters.txt"));

  const auto info = test::probe(output);
  ASSERT_FALSE(info.is_null());
  const double spoken_sec = static_cast<double>(engine.raw_bytes) / 48000.0;
  ASSERT_GT(spoken_sec, 1.0);
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), spoken_sec, 0.1);
  EXPECT_EQ(info["format"]["tags"]["title"], "Book Title");
  EXPECT_EQ(info["format"]["tags"]["artist"], "Ann Author");
  EXPECT_EQ(info["format"]["tags"]["album"], "Book Title");

  int aac = 0, jpeg_covers = 0;
  for (const auto& s : info["streams"]) {
    if (s["codec_type"] == "audio") {
      EXPECT_EQ(s["codec_name"], "aac");
      EXPECT_EQ(s["sample_rate"], "24000");
      EXPECT_EQ(s["channels"], 1);
      ++aac;
    }
    if (s["codec_name"] == "mjpeg" && s["disposition"]["attached_pic"] == 1) ++jpeg_covers;
  }
  EXPECT_EQ(aac, 1);
  EXPECT_EQ(jpeg_covers, 1);

  const auto& marks = info["chapters"];
  ASSERT_EQ(marks.size(), 3u);
  const auto nero = test::nero_chapters(test::read_file(output));
  ASSERT_EQ(nero.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(marks[i]["tags"]["title"], chapters[i].title) << i;
    EXPECT_NEAR(std::stod(marks[i]["start_time"].get<std::string>()), chapters[i].start_sec, 0.001) << i;
    EXPECT_EQ(nero[i].second, chapters[i].title) << i;
    EXPECT_NEAR(nero[i].first, chapters[i].start_sec, 0.001) << i;
  }
  EXPECT_DOUBLE_EQ(chapters[0].start_sec, 0.0);
  EXPECT_GT(chapters[1].start_sec, 0.5);
  EXPECT_GT(chapters[2].start_sec, chapters[1].start_sec);
}

}  // namespace
}  // namespace owlore
