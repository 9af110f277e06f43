#include <gtest/gtest.h>

#include "core/image/text_wrap.h"

namespace owlore {
namespace {

using Lines = std::vector<std::string>;

struct WrapCase {
  const char* text;
  Lines lines;
};

TEST(CoverLines, BreakTitlesAsTheCoverNeeds) {
  const WrapCase cases[] = {
      {"The Quiet House by the River", {"The Quiet House", "by the River"}},
      {"A Short Guide to Tea", {"A Short Guide", "to Tea"}},
      {"Extraordinarilylongwordtitle here", {"Extraordinarily", "longwordtitle", "here"}},
      {"one two-three-four five", {"one two-three-", "four five"}},
      {"静かな家 川辺の物語", {"静かな家 川辺の物語"}},
      {"静かな家の小さな庭に咲く白い花の物語です", {"静かな家の小さな庭に", "咲く白い花の物語です"}},
      // Without a space: pieces of 10, 10 and 5.
      {"abcdefghijklmnopqrstuvwxy", {"abcdefghij", "klmnopqrst", "uvwxy"}},
      // Only U+0020 chooses word wrapping; ideographic spaces are cut like letters.
      {"静かな家\u3000川辺の物語\u3000小さな庭", {"静かな家\u3000川辺の物語", "\u3000小さな庭"}},
      {"", {}},
      {"     ", {}},
      {"lonely", {"lonely"}},
      // Spaces at the ends of every line go, those between words stay.
      {"   Leading and  trailing   ", {"Leading and", "trailing"}},
      {"a  b", {"a  b"}},
      // Line breaks and other ASCII whitespace count as spaces; tab columns
      // restart after a line break.
      {"The Quiet\nHouse by\tthe River", {"The Quiet House", "by        the", "River"}},
      // A tab runs to the next multiple of 8 columns.
      {"ab\tc d", {"ab      c d"}},
      // An em-dash between words may end a line.
      {"aaaaaaaaaaaa--bbbbbbbbbb x", {"aaaaaaaaaaaa--", "bbbbbbbbbb x"}},
      // A hyphen between letters is a break; between digits it is not.
      {"well-known tale", {"well-known tale"}},
      {"a twenty-twenty-twenty", {"a twenty-", "twenty-twenty"}},
      {"5-10 years 1234-67 x", {"5-10 years", "1234-67 x"}},
      // A long word is cut after its last hyphen within the room left.
      {"1234-678901234567890 x", {"1234-", "678901234567890", "x"}},
      // A long word fills the rest of the current line.
      {"xx aaaa-bbbbbbbbbbbbbbbbbbbb", {"xx aaaa-bbbbbbb", "bbbbbbbbbbbbb"}},
      // Exactly 15 fits.
      {"abcdefghij klmn", {"abcdefghij klmn"}},
      {"abcdefghij klmno", {"abcdefghij", "klmno"}},
      // Malformed UTF-8 bytes are dropped, not counted.
      {"ab\xFF\xFE" "cdefghijkl", {"abcdefghij", "kl"}},
      // A cut never parts a letter from its combining mark, nor a Devanagari
      // conjunct (pa, virama, ra) into a half letter and a letter.
      {"abcdefghie\u0301xyz", {"abcdefghi", "e\u0301xyz"}},
      {"कखगघङचछजप्र", {"कखगघङचछज", "प्र"}},
      // A cluster longer than a line goes whole onto a line of its own.
      {"ab c\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301",
       {"ab", "c\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301"}},
      // Thai writes no spaces between words: a cut falls between two words
      // (khang lang / phap), not after the tenth code point inside "phap".
      {"ข้างหลังภาพ", {"ข้างหลัง", "ภาพ"}},
      // So does the cut of a Thai word longer than a line in a text with spaces.
      {"ประวัติศาสตร์ศิลปะไทย เล่ม", {"ประวัติศาสตร์", "ศิลปะไทย เล่ม"}},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cover_lines(c.text), c.lines);
  }
}

TEST(CoverLines, LinesNeverExceedTheWidthNorLoseLetters) {
  const std::string texts[] = {
      "Pride and Prejudice, or the very long-winded adventures of somebody-or-other in the year 1813",
      "Supercalifragilisticexpialidocious-and-beyond the antidisestablishmentarianism",
      "吾輩は 猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。",
      "ประวัติศาสตร์ศิลปะไทยสมัยใหม่ฉบับปรับปรุง ครั้งที่สอง",
      "मुंशी प्रेमचंद की सम्पूर्णकहानियाँसंग्रह",
      "ألف ليلة وليلة والحكايات الأخرىالمنسية",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string letters_in, letters_out;
    for (char ch : text) {
      if (ch != ' ') letters_in += ch;
    }
    for (const std::string& line : cover_lines(text)) {
      std::size_t count = 0;
      for (unsigned char ch : line) count += (ch & 0xC0) != 0x80;
      EXPECT_LE(count, 15u) << line;
      EXPECT_FALSE(line.empty());
      EXPECT_NE(line.front(), ' ');
      EXPECT_NE(line.back(), ' ');
      for (char ch : line) {
        if (ch != ' ') letters_out += ch;
      }
    }
    EXPECT_EQ(letters_out, letters_in);
  }
}

}  // namespace
}  // namespace owlore
