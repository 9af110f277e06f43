// Engine-independent rules: speed, chunking, voice ordering.
#include <gtest/gtest.h>

#include "core/speech/chunked_raw_writer.h"
#include "core/speech/voice_choice.h"
#include "core/speech/speech_engine.h"
#include "core/speech/voice_order.h"

namespace owlore {
namespace {

TEST(WordsPerMinuteTest, TruncatesTheProductTowardZero) {
  // 175 words per minute times the rate, with the fraction dropped: 1.1 gives 192.5 and so 192.
  // For 1.4 and 2.8 the exact products are 245 and 490, but the doubles fall just short and give
  // 244 and 489.
  const std::vector<std::pair<double, int>> table = {{0.5, 87},  {1.0, 175}, {1.1, 192}, {1.3, 227},
                                                     {1.4, 244}, {2.8, 489}, {3.0, 525}};
  for (const auto& [rate, wpm] : table) EXPECT_EQ(words_per_minute(rate), wpm) << rate;
}

TEST(ChunkingTest, CutsEvery800CodePointsRegardlessOfWords) {
  const std::string kana = "\xE3\x81\x82";  // one code point, three bytes
  const std::string kRuby = "\uFFF9山路\uFFFAやまみち\uFFFB";
  std::string kana_text;
  for (int i = 0; i < 801; ++i) kana_text += kana;
  struct Case {
    std::string name;
    std::string text;
    // In bytes, although the limit counts code points: 801 kana make chunks of 800 and 1
    // characters, which are 2400 and 3 bytes.
    std::vector<std::size_t> byte_lengths;
  };
  // 798 letters and " w" fill a chunk, leaving "ord". The annotated group counts as its base of
  // two characters. After 799 letters it passes the limit by one, yet stays whole in the first
  // chunk; before 798 letters it brings the count to exactly 800, and "bc" is left over.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"short", "Hello.", {6}},
      {"exactly one chunk", std::string(800, 'a'), {800}},
      {"1601 characters", std::string(1601, 'a'), {800, 800, 1}},
      {"multi-byte characters count once", kana_text, {2400, 3}},
      {"words are cut", std::string(798, 'a') + " word", {800, 3}},
      // A base and the reading the book gives it (speech text) are never
      // parted, and count as the base.
      {"a base and its reading stay together", std::string(799, 'a') + kRuby + "b", {799 + kRuby.size(), 1}},
      {"a reading is no length", kRuby + std::string(798, 'a') + "bc", {kRuby.size() + 798, 2}},
  };
  for (const Case& c : cases) {
    const auto chunks = split_into_chunks(c.text);
    std::vector<std::size_t> lengths;
    std::string joined;
    for (const auto& chunk : chunks) {
      lengths.push_back(chunk.size());
      joined += chunk;
    }
    EXPECT_EQ(lengths, c.byte_lengths) << c.name;
    // Joined again, the chunks must give the text byte for byte, so a cut may neither drop nor add
    // anything.
    EXPECT_EQ(joined, c.text) << c.name;
  }
}

TEST(VoiceOrderTest, EntriesMentioningJaComeFirstInListingOrder) {
  const std::vector<VoiceEntry> listing = {{"Alex", "Mac: Alex (en_US)", "local"},
                                           {"Jamie", "Mac: Jamie (en_GB)", "local"},
                                           {"Kyoko", "Mac: Kyoko (ja_JP)", "local"},
                                           {"Anna", "Mac: Anna (de_DE)", "local"},
                                           {"Otoya", "Mac: Otoya (ja_JP)", "local"}};
  const auto ordered = japanese_first(listing);
  std::vector<std::string> ids;
  for (const auto& v : ordered) ids.push_back(v.id);
  // Jamie moves ahead with the Japanese voices because the name contains "ja". Neither group is
  // sorted: Otoya stays behind Kyoko, and Anna behind Alex.
  EXPECT_EQ(ids, (std::vector<std::string>{"Jamie", "Kyoko", "Otoya", "Alex", "Anna"}));
}

TEST(VoiceListOrderTest, AutomaticFirstThenJapaneseByLanguageThenTheRestByName) {
  // Azerbaijani and Gujarati both contain "ja" in their names, yet they must not move up with
  // Japanese: here the language decides, unlike in japanese_first.
  const std::vector<synth::VoiceInfo> listed = {
      {"trk/az", "espeak-ng: Azerbaijani (az)", "az"},
      {"flite/slt", "flite: slt (English, US, female)", "en-us en"},
      {"jpx/ja", "espeak-ng: Japanese (ja)", "ja"},
      {"gmw/en-US", "espeak-ng: English (America) (en-us)", "en-us en"},
      {"inc/gu", "espeak-ng: Gujarati (gu)", "gu"},
      {"gmw/af", "espeak-ng: Afrikaans (af)", "af"},
  };
  std::vector<std::string> ids;
  for (const auto& v : ordered_voice_list(listed)) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"", "jpx/ja", "gmw/af", "trk/az", "gmw/en-US", "inc/gu", "flite/slt"}));
  // The automatic entry is offered even when no voice is listed.
  EXPECT_EQ(ordered_voice_list({}), std::vector<VoiceEntry>{automatic_voice_entry()});
}

}  // namespace
}  // namespace owlore
