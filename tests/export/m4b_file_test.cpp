// The audiobook file writer on its own, with packets made up rather than
// encoded, so that a file as long as the longest books is quick to make;
// ffprobe reads every file back (it does not decode the audio for this).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/export/m4b_file.h"
#include "tests/export/export_support.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;

M4bAudio aac_mono_24k() {
  M4bAudio audio;
  audio.sample_rate = 24000;
  audio.frame_size = 1024;
  audio.priming = 1024;
  audio.bit_rate = 48000;
  audio.decoder_config = std::string("\x13\x08", 2);  // AAC LC, 24 kHz, one channel
  return audio;
}

// packets made-up packets of a few bytes, then the index.
void write_file(const fs::path& path, std::size_t packets, const std::vector<ChapterMark>& chapters,
                const M4bTags& tags) {
  M4bFile file(path, aac_mono_24k());
  const std::uint8_t packet[6] = {0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C};
  for (std::size_t i = 0; i < packets; ++i) file.write_packet(packet, sizeof packet);
  file.finish(packets * 1024 - 1024 - 300, chapters, tags);
}

TEST(M4bFile, ALongerBookThanThirtyTwoBitsOfSamplesKeepsItsDurationAndChapterTimes) {
  test::Scratch scratch;
  const fs::path path = scratch / "long.m4b";
  // 60 hours at 24 kHz is 5.2 billion samples, past what a 32-bit duration holds.
  const std::size_t packets = 60ull * 3600 * 24000 / 1024;
  const std::vector<ChapterMark> marks = {{0.0, "Book One"}, {100000.0, "Book Two"}, {215000.25, "Epilogue"}};
  write_file(path, packets, marks, {"War and Peace", "Leo Tolstoy", std::nullopt});

  const auto info = test::probe(path);
  ASSERT_FALSE(info.is_null());
  const double seconds = static_cast<double>(packets * 1024 - 1024 - 300) / 24000.0;
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), seconds, 0.01);
  EXPECT_EQ(info["format"]["tags"]["title"], "War and Peace");
  ASSERT_EQ(info["chapters"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(info["chapters"][i]["tags"]["title"], marks[i].title) << i;
    EXPECT_NEAR(std::stod(info["chapters"][i]["start_time"].get<std::string>()), marks[i].start_sec, 0.001) << i;
  }
  EXPECT_NEAR(std::stod(info["chapters"][2]["end_time"].get<std::string>()), seconds, 0.001);
  // The audio stream and the chapter track.
  ASSERT_EQ(info["streams"].size(), 2u);
  EXPECT_EQ(info["streams"][0]["codec_name"], "aac");
  EXPECT_EQ(info["streams"][0]["duration_ts"], static_cast<long long>(packets * 1024 - 1024 - 300));
}

TEST(M4bFile, TitlesAreCutWhereTheNeroListEndsWithoutSplittingACharacter) {
  test::Scratch scratch;
  const fs::path path = scratch / "titles.m4b";
  std::string long_title;
  while (long_title.size() < 300) long_title += "Über ";  // two-byte Ü
  const std::vector<ChapterMark> marks = {{0.0, long_title}, {1.0, "Chapter 2"}};
  write_file(path, 100, marks, {"T", "A", std::nullopt});

  const auto nero = test::nero_chapters(test::read_file(path));
  ASSERT_EQ(nero.size(), 2u);
  EXPECT_LE(nero[0].second.size(), 255u);
  EXPECT_EQ(nero[0].second, long_title.substr(0, nero[0].second.size()));
  EXPECT_NE(static_cast<unsigned char>(long_title[nero[0].second.size()]) & 0xC0, 0x80);
  EXPECT_GE(nero[0].second.size(), 254u);
  // The chapter track keeps the whole title.
  const auto info = test::probe(path);
  ASSERT_FALSE(info.is_null());
  ASSERT_EQ(info["chapters"].size(), 2u);
  EXPECT_EQ(info["chapters"][0]["tags"]["title"], long_title);
}

TEST(M4bFile, WithoutChaptersOrCoverTheFileHasAudioAndTagsOnly) {
  test::Scratch scratch;
  const fs::path path = scratch / "plain.m4b";
  write_file(path, 50, {}, {"Title", "Author", std::string()});
  const auto info = test::probe(path);
  ASSERT_FALSE(info.is_null());
  EXPECT_EQ(info["chapters"].size(), 0u);
  ASSERT_EQ(info["streams"].size(), 1u);
  EXPECT_EQ(info["streams"][0]["codec_name"], "aac");
  EXPECT_EQ(info["format"]["tags"]["artist"], "Author");
  EXPECT_EQ(test::nero_chapters(test::read_file(path)).size(), 0u);
}

TEST(M4bFile, AWriteThatFailsSaysSo) {
  // /dev/full takes the file's creation and fails every write with "no space".
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  try {
    write_file("/dev/full", 100000, {{0.0, "One"}}, {"T", "A", std::nullopt});
    FAIL() << "the write did not fail";
  } catch (const M4bWriteError& e) {
    EXPECT_STREQ(e.what(), "cannot write the audiobook: No space left on device");
  }
}

}  // namespace
}  // namespace owlore
