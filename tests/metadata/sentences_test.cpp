#include "core/metadata/sentences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace owlore {
namespace {

using Sentences = std::vector<std::string>;

struct SplitCase {
  std::string text;
  Sentences expected;
};

class SplitSentencesTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitSentencesTest, CutsExactlyAtDelimiters) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(split_sentences(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, SplitSentencesTest,
    testing::Values(
        SplitCase{"", {}},
        SplitCase{"Hello", {"Hello"}},
        SplitCase{"Hello world. This is it. ", {"Hello world. ", "This is it. "}},
        SplitCase{"end.  ", {"end. "}},
        SplitCase{"a.  b", {"a. ", " b"}},
        SplitCase{"A.\nB", {"A.\n", "B"}},
        SplitCase{"A. \nB", {"A. ", "\n", "B"}},
        SplitCase{"a\n\nb", {"a\n", "\n", "b"}},
        SplitCase{"\n\n", {"\n", "\n"}},
        SplitCase{"  \n  ", {"  \n"}},
        SplitCase{"   ", {}},
        SplitCase{"A.\n\n\nB.", {"A.\n", "\n", "\n", "B."}},
        SplitCase{"3.14 is pi.", {"3.14 is pi."}},
        SplitCase{"Wait... what... ok", {"Wait... ", "what... ", "ok"}},
        SplitCase{"Really?! Yes", {"Really?! ", "Yes"}},
        SplitCase{"Really?!", {"Really?!"}},
        SplitCase{"Mr. Smith went.", {"Mr. Smith went."}},
        SplitCase{"e.g. this", {"e.g. this"}},
        SplitCase{"a!\tb", {"a!\t", "b"}},
        SplitCase{"a\r\nb", {"a\r\n", "b"}},
        SplitCase{"a.\r\nb", {"a.\r", "\n", "b"}},
        SplitCase{"x.\u3000y", {"x.\u3000", "y"}},
        SplitCase{"x\u3000y", {"x\u3000y"}},
        SplitCase{"はい。いいえ！本当？", {"はい。", "いいえ！", "本当？"}},
        SplitCase{"「はい！」と言った。", {"「はい！", "」と言った。"}},
        SplitCase{"「はい。」", {"「はい。", "」"}},
        SplitCase{"(Hi.) Then.", {"(Hi.) Then."}},
        SplitCase{"。。", {"。", "。"}},
        SplitCase{" 。 ", {" 。"}}));

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SplitSentencesTest,
    testing::Values(
        // Whitespace after an ASCII mark may be any of the 29 code points,
        // multi-byte ones included, and is consumed whole.
        SplitCase{"a.\u00A0b", {"a.\u00A0", "b"}},
        SplitCase{"a?\u2028b", {"a?\u2028", "b"}},
        SplitCase{"a!\u0085b", {"a!\u0085", "b"}},
        SplitCase{"a.\u205Fb.\u1680c", {"a.\u205F", "b.\u1680", "c"}},
        // Zero width space, byte-order mark and other look-alikes end nothing.
        SplitCase{"a.\u200Bb", {"a.\u200Bb"}},
        SplitCase{"a.\uFEFFb", {"a.\uFEFFb"}},
        SplitCase{"a\u3001b\uFF61c\uFF0Ed\u2026e\u2029f\rg", {"a\u3001b\uFF61c\uFF0Ed\u2026e\u2029f\rg"}},
        SplitCase{"\uFEFF", {"\uFEFF"}},
        SplitCase{"\uFEFFHi. there", {"\uFEFFHi. ", "there"}},
        // Code points that share a lead byte with the fullwidth marks.
        SplitCase{"\u3001\u3003\uFF01x\uFF1E", {"\u3001\u3003\uFF01", "x\uFF1E"}},
        SplitCase{"v1.2.3! ok", {"v1.2.3! ", "ok"}},
        SplitCase{"\"Stop.\" He left.", {"\"Stop.\" He left."}},
        SplitCase{"no!\n", {"no!\n"}},
        SplitCase{"tail \n \t", {"tail \n"}},
        // An ASCII mark at the very end, even after a line feed.
        SplitCase{"x\n.", {"x\n", "."}}));

// A full stop that ends an abbreviation ends the sentence only where the
// abbreviation can end one.
INSTANTIATE_TEST_SUITE_P(
    Abbreviations, SplitSentencesTest,
    testing::Values(
        // Titles stand before a name: Metamorphosis' "Good morning, Mr. Samsa".
        SplitCase{"\"Good morning, Mr. Samsa,\" said the clerk.", {"\"Good morning, Mr. Samsa,\" said the clerk."}},
        SplitCase{"Mrs. and Dr. Watson met at St. Paul's. Then Mt. Etna.",
                  {"Mrs. and Dr. Watson met at St. Paul's. ", "Then Mt. Etna."}},
        SplitCase{"MR. JONES was drunk. He slept.", {"MR. JONES was drunk. ", "He slept."}},
        SplitCase{"\u201cMrs. Samsa!\u201d she cried.", {"\u201cMrs. Samsa!\u201d she cried."}},
        // Initials before another initial or a name, in any script; "I" is
        // a word that ends sentences.
        SplitCase{"by J. R. R. Tolkien. Next.", {"by J. R. R. Tolkien. ", "Next."}},
        SplitCase{"J.R.R. Tolkien wrote it.", {"J.R.R. Tolkien wrote it."}},
        SplitCase{"\u0410.\u0421. \u041f\u0443\u0448\u043a\u0438\u043d.", {"\u0410.\u0421. \u041f\u0443\u0448\u043a\u0438\u043d."}},
        SplitCase{"ALFRED, A.D. 890. Wind N.E. in the ship.", {"ALFRED, A.D. 890. ", "Wind N.E. in the ship."}},
        SplitCase{"the name 'W. RABBIT' engraved", {"the name 'W. RABBIT' engraved"}},
        SplitCase{"\u0410. \u0421. \u041f\u0443\u0448\u043a\u0438\u043d.",
                  {"\u0410. \u0421. \u041f\u0443\u0448\u043a\u0438\u043d."}},
        SplitCase{"It was I. Then you.", {"It was I. ", "Then you."}},
        SplitCase{"CHAPTER I. Down the Rabbit-Hole", {"CHAPTER I. ", "Down the Rabbit-Hole"}},
        SplitCase{"Plan a. then b", {"Plan a. ", "then b"}},
        // Words that end a sentence unless it goes on in lower case or with a number.
        SplitCase{"Pears, apples, etc. and more. Then etc. The end.",
                  {"Pears, apples, etc. and more. ", "Then etc. ", "The end."}},
        SplitCase{"Apples vs. Oranges, i.e. Fruit.", {"Apples vs. Oranges, i.e. Fruit."}},
        SplitCase{"See No. 5 and p. 12. No. He left.", {"See No. 5 and p. 12. ", "No. ", "He left."}},
        SplitCase{"King Jr. was there. Smith Jr. He came.", {"King Jr. was there. ", "Smith Jr. ", "He came."}},
        // A word that only ends like one is a word.
        SplitCase{"The St. Louis-St. Paul line. Go.", {"The St. Louis-St. Paul line. ", "Go."}},
        SplitCase{"It was 3.Mr. No.", {"It was 3.Mr. ", "No."}},
        SplitCase{"The harbour was dry. Boats lay still.", {"The harbour was dry. ", "Boats lay still."}},
        // A line feed still ends the sentence, and so does the end of the text.
        SplitCase{"Mr.\nSmith", {"Mr.\n", "Smith"}},
        SplitCase{"Ask Mr. ", {"Ask Mr. "}}));

// The first rules cut at every full stop; positions saved under them are
// mapped through these cuts.
TEST(SplitSentences, TheFirstRulesCutAtEveryFullStop) {
  EXPECT_EQ(split_sentences("Good morning, Mr. Samsa. J. R. R. Tolkien.", SentenceRules::every_full_stop),
            (Sentences{"Good morning, Mr. ", "Samsa. ", "J. ", "R. ", "R. ", "Tolkien."}));
}

TEST(SplitSentences, ConcatenationRestoresTheTextLessABlankTail) {
  const std::string text =
      "Call me Ishmael. Some years ago\u2014never mind how long precisely\u2014having little money, "
      "\r\n\r\nI thought I would sail.\u3000吾輩は猫である。名前はまだ無い！\n\n  どこで？生れたか。 \t ";
  std::string joined;
  for (const std::string& s : split_sentences(text)) {
    EXPECT_FALSE(s.empty());
    joined += s;
  }
  EXPECT_EQ(joined, text.substr(0, text.size() - 3));
}

TEST(HasWords, LettersDigitsAndIdeographsAreWordsPunctuationAndSymbolsAreNot) {
  const struct {
    const char* sentence;
    bool words;
  } cases[] = {
      {"", false},
      {" \n", false},
      {"\u300d\n", false},          // a closing bracket cut off after "！"
      {"\u300f", false},             // 』
      {"\uff09 ", false},            // ）
      {"*", false},
      {"* * *\n", false},
      {"\u2014", false},             // —
      {"\u2026\u3002", false},       // …。
      {"\u0301", false},             // a combining accent alone
      {"a", true},
      {"7.", true},
      {"\u300d\u306f\u3044", true},  // 」はい
      {"\u5c71", true},              // 山
      {"\u3007", true},              // 〇, an ideographic number
      {"\u2460", true},              // ①
      {"\u0416!", true},             // Ж
      {"\u05d0", true},              // א
  };
  for (const auto& c : cases) EXPECT_EQ(has_words(c.sentence), c.words) << c.sentence;
}

TEST(SentencesWithWords, ReadersLandOnlyOnSentencesWithWords) {
  // 0 and 3 have words; the rest are a bracket, a blank and a dash.
  const std::vector<std::string> sentences = {"\u300c\u306f\u3044\uff01", "\u300d\n", "\n", "Next.", "\u2014"};
  const struct {
    std::size_t from;
    long long step;
    std::size_t landed;
  } cases[] = {
      {1, 0, 3}, {2, 0, 3}, {4, 0, 3}, {0, 0, 0},  // a place without words moves on, else back
      {0, 1, 3}, {1, 1, 3}, {3, 1, 3},              // a step forwards passes over them
      {3, -1, 0}, {4, -1, 3}, {0, -1, 0},           // and so does one backwards
  };
  for (const auto& c : cases) {
    const std::size_t landed = c.step == 0 ? sentence_with_words_at(sentences, c.from)
                                           : step_over_sentences_with_words(sentences, c.from, c.step);
    EXPECT_EQ(landed, c.landed) << "from " << c.from << " by " << c.step;
  }
}

}  // namespace
}  // namespace owlore
