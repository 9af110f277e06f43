// Text from outside, cleaned once where it enters, and shown safely on a
// terminal.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "core/base/text.h"

namespace owlore {
namespace {

using namespace std::string_literals;

// Runs fixed cases and random bytes through clean_text, which drops or replaces what cannot be
// carried, and holds is_clean_text to the same verdict. visible_controls is checked apart: it
// removes nothing and spells controls out as escapes.
TEST(CleanText, TakesOutWhatXmlTagsAndTerminalsCannotCarry) {
  const struct {
    const char* name;
    // std::string, not const char*, because one input holds a NUL byte that would end a C string
    // early; the s suffix on that literal keeps what follows it.
    std::string in, out;
  } cases[] = {
      {"plain text stays", "Call me Ishmael.\n\tSome years ago\r\n", "Call me Ishmael.\n\tSome years ago\r\n"},
      {"C0 controls go", "A\x01" "B\x07" "C\x1B[31mD\x00" "E"s, "ABC[31mDE"},
      {"DEL and C1 controls go", "a\x7F" "b\xC2\x80" "c\xC2\x9B" "d", "abcd"},
      {"separating controls become a blank", "one\x0Btwo\x0Cthree\x1C" "four\x1F" "five", "one two three four five"},
      {"next line becomes a line feed", "first\xC2\x85second", "first\nsecond"},
      {"noncharacters go", "x\xEF\xBF\xBEy\xEF\xBF\xBFz\xEF\xB7\x90w\xF0\x9F\xBF\xBFv", "xyzwv"},
      {"stray bytes and encoded surrogates go", "ok\xFF\xED\xA0\x80 fine", "ok fine"},
      {"the byte-order mark and letters of every script stay", "\uFEFF草枕 Анна 𝄞 ب", "\uFEFF草枕 Анна 𝄞 ب"},
      {"interlinear annotations stay for readings", "\uFFF9山路\uFFFAやまみち\uFFFB", "\uFFF9山路\uFFFAやまみち\uFFFB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_text(c.in), c.out) << c.name;
    // The predicate must be true exactly when cleaning changes nothing, so the rows with equal in
    // and out expect true and the others false.
    EXPECT_EQ(is_clean_text(c.in), c.in == c.out) << c.name;
    EXPECT_TRUE(is_clean_text(c.out)) << c.name;
  }
}

// Whatever the bytes, the cleaned text is UTF-8 in which every character is
// carried, and cleaning it again changes nothing.
TEST(CleanText, AnyBytesCleanToCarriedUtf8) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // Pieces of multi-byte characters, drawn one byte at a time: \xC2 then \x85 makes a next line,
  // while either alone is a stray byte.
  const std::string alphabet = "aZ .\n\t\r\x01\x1B\x7F\xC2\x85\x9B\xEF\xBF\xBE\xB7\x90\xF0\x9F\xED\xA0\x80\xE3\x81\x82"s;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    // 0 to 39 bytes, so empty input is covered too.
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) bytes += alphabet[random() % alphabet.size()];
    const std::string clean = clean_text(bytes);
    ASSERT_EQ(sanitize_utf8(clean), clean) << testing::PrintToString(bytes);
    // next_code_point moves pos forward itself, which is why the loop has no increment.
    for (std::size_t pos = 0; pos < clean.size();) ASSERT_TRUE(is_carried(next_code_point(clean, pos)));
    ASSERT_EQ(clean_text(clean), clean);
    ASSERT_TRUE(is_clean_text(clean));
  }
}

TEST(VisibleControls, ShowsEveryControlAsAnEscapeAndNothingElse) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Chapter 1", "Chapter 1"},
      {"\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"two\nlines\ttab", "two\\x0Alines\\x09tab"},
      {"csi\xC2\x9B" "2J", "csi\\x9B2J"},
      {"bad \xFF byte", "bad \\xFF byte"},
      {"non\xEF\xBF\xBF", "non\\uFFFF"},
      {"草枕 — Kusamakura", "草枕 — Kusamakura"},
  };
  // Labelled with the escaped form, which keeps raw control bytes out of the label.
  for (const auto& c : cases) EXPECT_EQ(visible_controls(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace owlore
