// EspeakEngine against the real espeak-ng.
#include "core/speech/espeak_engine.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "tests/speech/scoped_env.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;

class EspeakEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("TMPDIR", tmp_.path().string()); }
  testing::ScopedEnv env_;
  testing::ScratchDir tmp_{"owlore-espeak-tmp"};
  testing::ScratchDir work_{"owlore-espeak-work"};
};

TEST_F(EspeakEngineTest, SpeaksASentenceIntoAPlayFileAndARawFile) {
  EspeakEngine engine;
  const std::string sentence = "-The quick brown fox jumps over the lazy dog.";

  const std::string play = engine.generate_play_file(sentence, "gmw/en-US", 1.0);
  EXPECT_EQ(fs::path(play).extension(), ".wav");
  SF_INFO info{};
  SNDFILE* f = sf_open(play.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  EXPECT_EQ(info.channels, 1);
  EXPECT_GT(info.frames, 0);
  const double play_seconds = static_cast<double>(info.frames) / info.samplerate;
  fs::remove(play);

  const fs::path raw = work_.path() / "sentence.raw";
  ::testing::internal::CaptureStdout();
  engine.generate_raw_file(sentence, "gmw/en-US", 1.0, raw.string());
  const auto log = lines_of(::testing::internal::GetCapturedStdout());
  const auto bytes = fs::file_size(raw);
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(bytes % 2, 0u);
  // Same speech, so the same duration: 48000 bytes per second only if the
  // samples really are 16-bit mono at 24000 Hz.
  EXPECT_NEAR(static_cast<double>(bytes) / 48000.0, play_seconds, 0.02 * play_seconds + 0.01);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "[DEBUG-Espeak] Executing 'espeak-ng' (WAV) for chunk length 45...");
  EXPECT_EQ(log[1].rfind("[DEBUG-Espeak] WAV file size: ", 0), 0u);
  EXPECT_EQ(log[2], "[DEBUG-Espeak] Extracted " + std::to_string(bytes) + " bytes of raw audio.");
  EXPECT_TRUE(tmp_.entries().empty());
}

TEST_F(EspeakEngineTest, EmptyVoiceMeansTheDefaultVoiceAndSpeedChangesDuration) {
  EspeakEngine engine;
  const fs::path slow = work_.path() / "slow.raw", fast = work_.path() / "fast.raw";
  ::testing::internal::CaptureStdout();
  engine.generate_raw_file("One two three four five six seven eight.", "", 0.5, slow.string());
  engine.generate_raw_file("One two three four five six seven eight.", "", 3.0, fast.string());
  ::testing::internal::GetCapturedStdout();
  EXPECT_GT(fs::file_size(fast), 0u);
  EXPECT_GT(fs::file_size(slow), 2 * fs::file_size(fast));
}

TEST_F(EspeakEngineTest, UnknownVoiceFailsTwiceAndIsSkipped) {
  const fs::path raw = work_.path() / "out.raw";
  ::testing::internal::CaptureStdout();
  EspeakEngine(std::chrono::milliseconds(10)).generate_raw_file("Hello.", "nonexistent", 1.0, raw.string());
  const auto log = lines_of(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(fs::file_size(raw), 0u);
  ASSERT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[1].rfind("[DEBUG-Espeak] 'espeak-ng' Command ERROR! stderr: ", 0), 0u);
  EXPECT_EQ(log[2], "[DEBUG-Espeak] Retrying chunk (Attempt 1)...");
  EXPECT_EQ(log[5].rfind("[DEBUG-Espeak] EspeakEngine Error (Skipped chunk). Command failed: espeak-ng -v "
                         "nonexistent -s 175 -w " + tmp_.path().string(), 0),
            0u)
      << log[5];
  EXPECT_TRUE(tmp_.entries().empty());

  EXPECT_THROW(EspeakEngine().generate_play_file("Hello.", "nonexistent", 1.0), SpeechError);
  EXPECT_TRUE(tmp_.entries().empty());
}

TEST_F(EspeakEngineTest, VoicesComeFromTheListingJapaneseFirst) {
  const auto voices = EspeakEngine().get_voices();
  ASSERT_GT(voices.size(), 10u);
  bool seen_other = false;
  bool has_japanese = false;
  for (const auto& v : voices) {
    std::string lower = v.name;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const bool ja = lower.find("ja") != std::string::npos;
    EXPECT_FALSE(ja && seen_other) << v.name << " comes after a voice without \"ja\"";
    seen_other = seen_other || !ja;
    EXPECT_EQ(v.type, "local");
    EXPECT_EQ(v.name.rfind("espeak-ng: ", 0), 0u);
    has_japanese = has_japanese || v == EspeakEngine::fallback_voice();
  }
  EXPECT_TRUE(has_japanese);
}

TEST_F(EspeakEngineTest, MissingCommandGivesTheJapaneseFallback) {
  env_.set("PATH", work_.path().string());
  EXPECT_EQ(EspeakEngine().get_voices(), std::vector<VoiceEntry>{EspeakEngine::fallback_voice()});
  EXPECT_THROW(EspeakEngine().generate_play_file("Hello.", "", 1.0), SpeechError);
  EXPECT_TRUE(tmp_.entries().empty());
}

}  // namespace
}  // namespace owlore
