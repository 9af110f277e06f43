// The book's readings of its words, from where the reader finds them to the
// text the speech engine is handed, and on to what the synthesizer hears
// (owlore-inspect --speech, with the real speech worker).
#include "core/metadata/readings.h"

#include <gtest/gtest.h>

#include <tuple>

#include <nlohmann/json.hpp>

#include "core/metadata/chapter.h"
#include "core/metadata/plain_text.h"
#include "core/metadata/sentences.h"
#include "core/base/text.h"
#include "core/system/app_dirs.h"
#include "core/system/process.h"
#include "tests/metadata/epub_fixture.h"

namespace owlore {
namespace {

// A base of a reading, as the sentence shows it.
std::string base_of(const std::vector<std::string>& sentences, const Reading& r) {
  return sentences[r.sentence].substr(r.offset, r.length);
}

TEST(Readings, StayOnTheirBasesThroughUnwrappingAndCutting) {
  // An Aozora file hard-wrapped at sixty columns, a base broken over a line
  // end: unwrapping moves every reading, none is lost or shifted.
  const std::string wrapped =
      "山路《やまみち》を登りながら、こう考えた。智《ち》に働けば角《かど》が立つ。情に棹させば流さ\n"
      "れる。意地を通せば窮屈だ。とかくに人の世は住みにくい。住みにくさ\n"
      "が高じると、安い所へ引き越したくなる。どこへ越しても住みにくいと\n"
      "悟《さと》った時、詩が生れて、画が出来る。\n";
  const AozoraText plain = remove_aozora_notation(wrapped);
  const std::string reflowed = reflow_plain_text(plain.text);
  ASSERT_EQ(reflowed.find('\n'), std::string::npos);
  const std::vector<TextReading> moved = follow_whitespace_changes(plain.text, reflowed, plain.readings);
  const std::vector<std::string> sentences = split_sentences(reflowed);
  std::vector<std::pair<std::string, std::string>> found;
  for (const Reading& r : readings_in_sentences(sentences, moved)) found.emplace_back(base_of(sentences, r), r.text);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                       {"山路", "やまみち"}, {"智", "ち"}, {"角", "かど"}, {"悟", "さと"}}));

  // A base that a sentence's end divides belongs to neither sentence.
  EXPECT_TRUE(readings_in_sentences({"A。", "B"}, {{1, 4, "x"}}).empty());
}

TEST(Readings, SpeechTextWrapsEachBaseWithItsReading) {
  Chapter chapter;
  chapter.sentences = {"序文\n", "\n", "智に働けば角が立つ。"};
  chapter.readings = {{2, 0, 3, "ち"}, {2, 15, 3, "かど"}};
  const std::vector<std::string> speech = speech_texts({chapter});
  EXPECT_EQ(speech, (std::vector<std::string>{"序文\n", "\n", "\uFFF9智\uFFFAち\uFFFBに働けば\uFFF9角\uFFFAかど\uFFFBが立つ。"}));
  // Read back, the speech text is the sentence as shown, or its readings.
  EXPECT_EQ(without_readings(speech[2]), chapter.sentences[2]);
  std::string read;
  for_each_annotation(
      speech[2], [&](std::string_view run) { read += run; },
      [&](std::string_view, std::string_view reading) { read += reading; });
  EXPECT_EQ(read, "ちに働けばかどが立つ。");
  // A book without readings is spoken from its sentences.
  chapter.readings.clear();
  EXPECT_TRUE(speech_texts({chapter}).empty());
}

// Kusamakura's opening as an EPUB with ruby, labelled English as careless
// books are: its kanji heading is read by the Japanese voice, and its ruby
// readings reach that voice's synthesizer where the book gives them, MeCab's
// guess only where it gives none.
TEST(Readings, ReachTheJapaneseVoiceThroughOwloreInspectSpeech) {
  test::TempDir dir;
  test::write_zip(dir / "kusamakura.epub", test::load_fixture("ruby"));
  ProcessOptions options;
  options.capture_output = true;
  const ProcessResult run =
      Process::run({(resource_dir() / "owlore-inspect").string(), "--speech", (dir / "kusamakura.epub").string()}, options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json out = nlohmann::json::parse(run.out);
  EXPECT_EQ(out["language"], "ja");
  std::vector<std::tuple<int, std::string, std::string>> heard;
  for (const auto& u : out["utterances"]) heard.emplace_back(u["sentence"], u["voice"], u["speech"]);
  EXPECT_EQ(heard, (std::vector<std::tuple<int, std::string, std::string>>{
                       {0, "jpx/ja", "ジョブン"},
                       {2, "jpx/ja", "ヤマミチヲノボリナガラ、コーカンガエタ。"},
                       {4, "jpx/ja", "チニハタラケバカドガタツ。"},
                       {5, "jpx/ja", "ジョウニサオサセバナガサレル。"},
                       {7, "jpx/ja", "ヤマジヲイク。"},
                   }));
}

}  // namespace
}  // namespace owlore
