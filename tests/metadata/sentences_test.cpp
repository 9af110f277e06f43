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
        SplitCase{"Mr. Smith went.", {"Mr. ", "Smith went."}},
        SplitCase{"e.g. this", {"e.g. ", "this"}},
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

}  // namespace
}  // namespace owlore
