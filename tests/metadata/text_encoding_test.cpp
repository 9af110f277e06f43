// Text files in the encodings people save books in: each fixture under
// tests/data/text is a real text made with iconv from its UTF-8 copy beside it.
#include "core/metadata/text_encoding.h"

#include <gtest/gtest.h>

#include "core/metadata/metadata_parser.h"
#include "tests/metadata/epub_fixture.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;

const fs::path kTexts = fs::path(OWLORE_TEST_DATA) / "text";

std::vector<std::string> all_sentences(const ParsedBook& book) {
  std::vector<std::string> out;
  for (const Chapter& chapter : book.chapters) out.insert(out.end(), chapter.sentences.begin(), chapter.sentences.end());
  return out;
}

// The encoded file reads exactly as its UTF-8 copy: same title and author
// from its header, same sentences (line ends, Aozora notation and
// unwrapping done on the decoded text).
TEST(TextEncoding, LegacyAndUnicodeFilesReadAsTheirUtf8Copies) {
  const struct {
    const char* encoded;
    const char* original;
    const char* encoding;
  } cases[] = {
      {"shayo.cp932.txt", "shayo.utf8.txt", "CP932"},  // Aozora Bunko's own form, CR LF line ends
      {"shayo.euc-jp.txt", "shayo.utf8.txt", "EUC-JP"},
      {"shayo.utf-16le.txt", "shayo.utf8.txt", "UTF-16LE"},  // Windows' Notepad: a mark and CR LF
      {"daodejing-hans.gb18030.txt", "daodejing-hans.utf8.txt", "GB18030"},
      {"daodejing-hant.big5.txt", "daodejing-hant.utf8.txt", "CP950"},
      {"moby-dick.windows-1252.txt", "moby-dick.utf8.txt", "WINDOWS-1252"},
      {"moby-dick.utf-16be.txt", "moby-dick.utf8.txt", "UTF-16BE"},
      {"anna-karenina.koi8-r.txt", "anna-karenina.utf8.txt", "KOI8-R"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text_file(test::read_bytes(kTexts / c.encoded)).encoding, c.encoding) << c.encoded;
    const ParsedBook encoded = MetadataParser::parse_book(kTexts / c.encoded);
    const ParsedBook original = MetadataParser::parse_book(kTexts / c.original);
    ASSERT_FALSE(original.chapters.empty()) << c.original;
    std::vector<std::string> expected = all_sentences(original);
    // A byte-order mark is read as U+FEFF, as it is in UTF-8.
    if (std::string_view(c.encoding).starts_with("UTF-16")) expected.front().insert(0, "\uFEFF");
    EXPECT_EQ(all_sentences(encoded), expected) << c.encoded;
    // Aozora's ruby readings land on the same bases, mark or no mark.
    const std::size_t mark = expected.front().starts_with("\uFEFF") ? std::string_view("\uFEFF").size() : 0;
    std::vector<Reading> readings = original.chapters[0].readings;
    for (Reading& r : readings) r.offset += r.sentence == 0 ? mark : 0;
    EXPECT_EQ(encoded.chapters[0].readings, readings) << c.encoded;
    if (std::string_view(c.original).starts_with("shayo")) {
      EXPECT_EQ(encoded.title, "斜陽") << c.encoded;
      EXPECT_EQ(encoded.author, "太宰治") << c.encoded;
    }
  }
}

// What is mostly UTF-8 stays UTF-8: a few damaged bytes are dropped as
// before, whatever a detector would make of them.
TEST(TextEncoding, AFewStrayBytesLeaveUtf8AsItIs) {
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"valid UTF-8 with its mark", "\xEF\xBB\xBFSo it begins.\n", "\xEF\xBB\xBFSo it begins.\n"},
      {"one stray byte in a short English line", "Hello wor\xFFld. This is a short file.\n",
       "Hello world. This is a short file.\n"},
      {"two stray bytes beside accented letters", "Caf\xC3\xA9 au lait. Na\xEFve \xC3\xA9t\xE9.\n",
       "Caf\xC3\xA9 au lait. Nave \xC3\xA9t.\n"},
      {"stray bytes in Japanese", "山路を\x81登りながら、\xFFこう考えた。\n", "山路を登りながら、こう考えた。\n"},
      {"pure ASCII", "Plain.\n", "Plain.\n"},
  };
  for (const auto& c : cases) {
    const DecodedText decoded = decode_text_file(c.bytes);
    EXPECT_EQ(decoded.encoding, "UTF-8") << c.name;
    EXPECT_EQ(decoded.text, c.text) << c.name;
  }
}

// A file that claims UTF-16 by its mark but is cut short keeps what it has.
TEST(TextEncoding, Utf16CutShortKeepsItsWholeCharacters) {
  const std::string bytes("\xFF\xFEH\0i\0!", 7);
  const DecodedText decoded = decode_text_file(bytes);
  EXPECT_EQ(decoded.encoding, "UTF-16LE");
  EXPECT_EQ(decoded.text, "\uFEFFHi");
}

}  // namespace
}  // namespace owlore
