// The automatic voice's choice of language, and the Japanese reading that the
// Japanese voice hears, checked against MeCab and espeak-ng themselves.
#include "core/speech/voice_choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/metadata/sentences.h"
#include "core/base/text.h"
#include "core/speech/worker/japanese_reading.h"
#include "core/speech/worker/synthesizer.h"

namespace owlore {
namespace {

TEST(AutomaticLanguageTest, ScriptDecidesWhereItCanTheBooksLanguageElsewhere) {
  const struct {
    const char* text;
    const char* book;
    const char* language;
  } cases[] = {
      {"Hello, world.", "", "en"},
      {"Hello, world.", "en-US", "en-us"},
      {"Bonjour à tous.", "fr", "fr"},
      {"Bonjour à tous.", "FR_ca", "fr-ca"},
      {"123 456.", "de", "de"},
      {"吾輩は猫である。", "", "ja"},
      {"吾輩は猫である。", "en", "ja"},
      {"カタカナだけ", "fr", "ja"},
      {"第一章", "ja", "ja"},
      {"第一章", "", "zh"},
      {"第一章", "zh-TW", "zh-tw"},
      {"한국어 문장입니다.", "en", "ko"},
      {"مرحبا بكم في الكتاب", "", "ar"},
      {"مرحبا بكم في الكتاب", "en", "ar"},
      {"این یک کتاب است", "fa", "fa"},
      {"שלום עולם", "", "he"},
      {"Καλημέρα κόσμε", "en", "el"},
      {"Привет, мир.", "", "ru"},
      {"Привіт, світе.", "uk", "uk"},
      {"नमस्ते दुनिया", "", "hi"},
      {"नमस्कार जग", "mr", "mr"},
      {"สวัสดีชาวโลก", "", "th"},
      // A Greek word in an English sentence leaves it English.
      {"The word λόγος means word.", "en", "en"},
      {"", "", "en"},
      // The Japanese voice spells Latin: capitals it may, words go to English.
      {"UTF-8 ", "ja", "ja"},
      {"Makefile/Autotools/CMake ", "ja", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(automatic_language(c.text, c.book), c.language) << c.text << " in a book of \"" << c.book << "\"";
  }
}

// A sentence is cut where its script changes, for each part to be spoken
// by the voice of its own language.
TEST(ScriptRunsTest, ASentenceIsCutWhereItsScriptChanges) {
  using Runs = std::vector<std::string_view>;
  const std::string annotated = "\uFFF9\u6F22\u5B57\uFFFAhan zi\uFFFB means Chinese.";
  const struct {
    std::string text;
    Runs runs;
  } cases[] = {
      {"UTF-8 \u5909\u63DB", {"UTF-8 ", "\u5909\u63DB"}},  // UTF-8 変換
      // Makefile/Autotools/CMake を使う C: punctuation and blanks go with the run before them.
      {"Makefile/Autotools/CMake \u3092\u4F7F\u3046 C", {"Makefile/Autotools/CMake ", "\u3092\u4F7F\u3046 ", "C"}},
      // Kana and kanji are one run; so are the digits that open it.
      {"2024\u5E74\u306B\u6771\u4EAC\u3078\u3002", {"2024\u5E74\u306B\u6771\u4EAC\u3078\u3002"}},
      {"The word \u03BB\u03CC\u03B3\u03BF\u03C2 means word.",
       {"The word ", "\u03BB\u03CC\u03B3\u03BF\u03C2 ", "means word."}},
      // A base with its reading is one unit of the base's script.
      {annotated, {"\uFFF9\u6F22\u5B57\uFFFAhan zi\uFFFB ", "means Chinese."}},
      {"Hello, world.", {"Hello, world."}},
      {"123 \u2014 456", {"123 \u2014 456"}},
      {"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(script_runs(c.text), c.runs) << c.text;
}

const char kShayo[] = OWLORE_BOOKS_DIR "/aozora-shayo-dazai.utf8.txt";

std::string read_book(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sentences of the Japanese novel from its first chapter on, skipping the
// transcriber's notes at the top.
std::vector<std::string> japanese_sentences(std::size_t count) {
  const std::string text = read_book(kShayo);
  std::vector<std::string> out;
  for (const std::string& s : split_sentences(text.substr(text.find("［＃５字下げ］")))) {
    if (code_point_count(trim(s)) < 8 || s.find("［") != std::string::npos || s.find("《") != std::string::npos) continue;
    out.push_back(std::string(trim(s)));
    if (out.size() == count) break;
  }
  return out;
}

TEST(BookLanguageTest, JapaneseTextIsJapaneseWhateverItsLabel) {
  if (!std::filesystem::exists(kShayo)) GTEST_SKIP() << "no book at " << kShayo;
  const auto japanese = japanese_sentences(40);
  ASSERT_EQ(japanese.size(), 40u);
  EXPECT_EQ(book_language("en", japanese), (BookLanguage{"ja", "ja"}));
  EXPECT_EQ(book_language("", japanese), (BookLanguage{"ja", "ja"}));
  EXPECT_EQ(book_language(" fr ", {"Il était une fois.", "Un roi."}), (BookLanguage{"fr", ""}));
  EXPECT_EQ(book_language("", {"Once upon a time."}), (BookLanguage{"", ""}));
}

// A Japanese manual whose English outweighs its Japanese (debmake-doc's
// Japanese edition, labelled en) is read in English, but its kanji are
// Japanese ones: a heading of kanji alone is read by the Japanese voice, as
// it is not in a Chinese book.
TEST(BookLanguageTest, HanAmongKanaIsJapaneseWhateverOutweighsIt) {
  std::vector<std::string> manual(60, "Run debmake in the source tree to make the package. ");
  for (const char* japanese : {"序文\n", "Debian メンテナー用ガイド\n", "Debianにおける社会ダイナミクス\n",
                               "パッケージを作成します。"}) {
    manual.push_back(japanese);
  }
  const BookLanguage languages = book_language("en", manual);
  EXPECT_EQ(languages, (BookLanguage{"en", "ja"}));
  EXPECT_EQ(automatic_language("序文\n", languages), "ja");
  EXPECT_EQ(automatic_language(manual.front(), languages), "en");

  const std::vector<std::string> chinese = {"道可道，非常道。", "名可名，非常名。", "Laozi wrote it."};
  EXPECT_EQ(book_language("en", chinese), (BookLanguage{"en", ""}));
  EXPECT_EQ(automatic_language("第一章", book_language("en", chinese)), "zh");
}

TEST(VoiceForLanguageTest, PicksTheVoiceOfTheLanguageFliteForEnglish) {
  const std::vector<synth::VoiceInfo> voices = {
      {"gmw/en-US", "espeak-ng: English (America) (en-us)", "en-us en"},
      {"gmw/en", "espeak-ng: English (Great Britain) (en-gb)", "en-gb en"},
      {"roa/fr-BE", "espeak-ng: French (Belgium) (fr-be)", "fr-be fr"},
      {"roa/fr", "espeak-ng: French (France) (fr-fr)", "fr-fr fr"},
      {"sit/cmn", "espeak-ng: Chinese (Mandarin) (cmn)", "cmn zh-cmn zh"},
      {"roa/pt", "espeak-ng: Portuguese (Portugal) (pt)", "pt pt-pt"},
      {"roa/pt-BR", "espeak-ng: Portuguese (Brazil) (pt-br)", "pt-br pt"},
      {"flite/slt", "flite: slt (English, US, female)", "en-us en"},
  };
  EXPECT_EQ(voice_for_language(voices, "en"), "flite/slt");
  EXPECT_EQ(voice_for_language(voices, "en-gb"), "gmw/en");
  EXPECT_EQ(voice_for_language(voices, "fr"), "roa/fr");
  EXPECT_EQ(voice_for_language(voices, "fr-be"), "roa/fr-BE");
  EXPECT_EQ(voice_for_language(voices, "fr-CA"), "roa/fr");
  EXPECT_EQ(voice_for_language(voices, "zh"), "sit/cmn");
  EXPECT_EQ(voice_for_language(voices, "pt-BR"), "roa/pt-BR");
  EXPECT_EQ(voice_for_language(voices, "pt"), "roa/pt");
  EXPECT_EQ(voice_for_language(voices, "xx"), "");
}

TEST(JapaneseReadingTest, NumbersAndCountersAreReadTheJapaneseWay) {
  const struct {
    const char* text;
    const char* kana;
  } cases[] = {
      {"三本", "サンボン"},   {"1人", "ヒトリ"},        {"2人", "フタリ"},     {"300", "サンビャク"},
      {"8000", "ハッセン"},   {"10000", "イチマン"},    {"1,600", "センロッピャク"},
      {"4時", "ヨジ"},        {"2024年", "ニセンニジュウヨネン"}, {"六本", "ロッポン"},
      {"十匹", "ジュッピキ"}, {"三千五百円", "サンゼンゴヒャクエン"}, {"私は", "ワタシワ"},
  };
  synth::JapaneseReader reader;
  for (const auto& c : cases) EXPECT_EQ(reader.to_kana(c.text), c.kana) << c.text;
  EXPECT_EQ(synth::japanese_number(0), "レイ");
  EXPECT_EQ(synth::japanese_number(123), "ヒャクニジュウサン");
  EXPECT_EQ(synth::japanese_number(10000000), "イッセンマン");
}

// Iteration marks reach the voice spelled out: the kana marks as the kana
// before them (voiced where marked so), 々 as the reading of the word
// before it where MeCab reads it alone.
TEST(JapaneseReadingTest, IterationMarksAreSpelledOut) {
  const struct {
    const char* text;
    const char* kana;
  } cases[] = {
      {"『こゝろ』", "『ココロ』"},
      {"いすゞ", "イスズ"},
      {"ハヽ", "ハハ"},
      {"ぶしヾ", "ブシジ"},
      {"吾々を眺めている", "ワレワレヲナガメテイル"},
      {"人々", "ヒトビト"},  // the dictionary's own word stays as it reads it
  };
  synth::JapaneseReader reader;
  for (const auto& c : cases) {
    const std::string kana = reader.to_kana(c.text);
    EXPECT_EQ(kana, c.kana) << c.text;
    for (const char* mark : {"ゝ", "ゞ", "ヽ", "ヾ", "々"}) EXPECT_EQ(kana.find(mark), std::string::npos) << c.text;
  }
}

// Where the book gives a reading (speech text, core/metadata/readings.h),
// the Japanese voice says it rather than MeCab's guess; every other voice
// hears the text as the book shows it.
TEST(JapaneseReadingTest, TheBooksReadingsOutrankTheDictionary) {
  synth::JapaneseReader reader;
  EXPECT_EQ(reader.to_kana("山路を登りながら"), "ヤマジヲノボリナガラ");
  EXPECT_EQ(reader.to_kana("\uFFF9山路\uFFFAやまみち\uFFFBを登りながら"), "ヤマミチヲノボリナガラ");
  // A reading that holds は is a word, not the particle ワ.
  EXPECT_EQ(reader.to_kana("\uFFF9母\uFFFAはは\uFFFBは元気だ"), "ハハワゲンキダ");
}

bool has_kanji(const std::string& s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (synth::is_kanji(next_code_point(s, pos))) return true;
  }
  return false;
}

TEST(JapaneseReadingTest, NovelSentencesLoseEveryKanjiAndStayJapaneseInEspeak) {
  if (!std::filesystem::exists(kShayo)) GTEST_SKIP() << "no book at " << kShayo;
  const auto sentences = japanese_sentences(12);
  ASSERT_EQ(sentences.size(), 12u);
  synth::JapaneseReader reader;
  synth::Synthesizer synthesizer;
  std::size_t with_kanji = 0;
  for (const std::string& s : sentences) {
    with_kanji += has_kanji(s);
    const std::string kana = reader.to_kana(s);
    EXPECT_FALSE(has_kanji(kana)) << s << " -> " << kana;
    EXPECT_FALSE(kana.empty());
    // espeak-ng marks a switch to another language, such as the English
    // names of kanji, with "(en)".
    const std::string phonemes = synthesizer.phonemes("jpx/ja", kana);
    EXPECT_EQ(phonemes.find("(en)"), std::string::npos) << s << " -> " << phonemes;
    EXPECT_FALSE(trim(phonemes).empty()) << s;
  }
  EXPECT_GE(with_kanji, 10u);
  // Unconverted, kanji do switch: the check can fail.
  EXPECT_NE(synthesizer.phonemes("jpx/ja", sentences.front()).find("(en)"), std::string::npos);
  // The Japanese voice hears the reading, not the kanji; others the text.
  EXPECT_EQ(synthesizer.spoken_text("jpx/ja", sentences[1]), reader.to_kana(sentences[1]));
  EXPECT_EQ(synthesizer.spoken_text("gmw/en-US", sentences[1]), sentences[1]);
  // The book's own readings go to the Japanese voice only; the others hear
  // the base as the book shows it. (espeak-ng starts once per process, so
  // these share the one synthesizer.)
  EXPECT_EQ(synthesizer.spoken_text("jpx/ja", "\uFFF9角\uFFFAかど\uFFFBが立つ。"), "カドガタツ。");
  EXPECT_EQ(synthesizer.spoken_text("gmw/en-US", "\uFFF9角\uFFFAかど\uFFFBが立つ。"), "角が立つ。");
  EXPECT_EQ(synthesizer.spoken_text("flite/slt", "\uFFF9Tokyo\uFFFAとうきょう\uFFFB."), "Tokyo.");
}

}  // namespace
}  // namespace owlore
