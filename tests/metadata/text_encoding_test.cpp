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
      // English with curly quotes and a French line, which uchardet calls
      // WINDOWS-1250 ("Hélčne", "fęte").
      {"inn-french.windows-1252.txt", "inn-french.utf8.txt", "WINDOWS-1252"},
      {"quay-french.windows-1252.txt", "quay-french.utf8.txt", "WINDOWS-1252"},  // called MAC-CENTRALEUROPE
      {"verwandlung.windows-1252.txt", "verwandlung.utf8.txt", "WINDOWS-1252"},
      // Central European text keeps its own code page.
      {"pan-tadeusz.windows-1250.txt", "pan-tadeusz.utf8.txt", "WINDOWS-1250"},
      {"pan-tadeusz.iso-8859-2.txt", "pan-tadeusz.utf8.txt", "ISO-8859-2"},
      {"babicka.windows-1250.txt", "babicka.utf8.txt", "WINDOWS-1250"},
      {"babicka.iso-8859-2.txt", "babicka.utf8.txt", "ISO-8859-2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text_file(test::read_bytes(kTexts / c.encoded)).encoding, c.encoding) << c.encoded;
    const ParsedBook encoded = MetadataParser::parse_book(kTexts / c.encoded);
    const ParsedBook original = MetadataParser::parse_book(kTexts / c.original);
    ASSERT_FALSE(original.chapters.empty()) << c.original;
    // A UTF-16 file's byte-order mark says how to read it and is no part
    // of the text.
    EXPECT_EQ(all_sentences(encoded), all_sentences(original)) << c.encoded;
    // Aozora's ruby readings land on the same bases.
    EXPECT_EQ(encoded.chapters[0].readings, original.chapters[0].readings) << c.encoded;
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

// UTF-16 and UTF-32 are read unit by unit: a damaged unit is one U+FFFD
// and the rest reads on; a file cut short keeps its whole characters; the
// byte-order mark goes.
TEST(TextEncoding, DamagedUnicodeKeepsEveryGoodCharacter) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string bytes;
    const char* encoding;
    std::string text;
  } cases[] = {
      {"cut short", "\xFF\xFEH\0i\0!"s, "UTF-16LE", "Hi"},
      {"a lone high surrogate", "\xFF\xFEH\0\x00\xD8i\0"s, "UTF-16LE", "H\uFFFDi"},
      {"a lone low surrogate, big-endian", "\xFE\xFF\0H\xDC\x00\0i"s, "UTF-16BE", "H\uFFFDi"},
      {"a pair and then a high surrogate at the end", "\xFF\xFE\x3D\xD8\x00\xDEo\0\x3D\xD8"s, "UTF-16LE",
       "\U0001F600o\uFFFD"},
      {"controls and noncharacters are cleaned", "\xFF\xFE" "a\0\x1B\0b\0\xFF\xFF" "c\0"s, "UTF-16LE", "abc"},
      {"UTF-32 with a value past Unicode", "\xFF\xFE\0\0A\0\0\0\0\0\x11\0B\0\0\0"s, "UTF-32LE", "A\uFFFDB"},
      {"two files joined, each with its mark", "\xFF\xFE\xFF\xFEH\0i\0"s, "UTF-16LE", "Hi"},
  };
  for (const auto& c : cases) {
    const DecodedText decoded = decode_text_file(c.bytes);
    EXPECT_EQ(decoded.encoding, c.encoding) << c.name;
    EXPECT_EQ(decoded.text, c.text) << c.name;
  }
}

// One lone surrogate in a UTF-16 book with a Project Gutenberg header costs
// one character, not the book: title, sentences and all stay.
TEST(TextEncoding, ALoneSurrogateInAUtf16BookCostsOneCharacter) {
  const std::string utf8 =
      "Title: The Lone Mark\nAuthor: Some One\n\n*** START OF THE PROJECT GUTENBERG EBOOK THE LONE MARK ***\n\n"
      "It was a dark night. The w@ind howled.\n";
  std::string bytes = "\xFF\xFE";
  for (unsigned char c : utf8) {
    // The @ is a high surrogate with no low one after it.
    bytes += c == '@' ? std::string("\x00\xD8", 2) : std::string{static_cast<char>(c), '\0'};
  }
  test::TempDir dir;
  test::write_bytes(dir / "lone.txt", bytes);
  const ParsedBook book = MetadataParser::parse_book(dir / "lone.txt");
  EXPECT_EQ(book.title, "The Lone Mark");
  EXPECT_EQ(book.author, "Some One");
  EXPECT_EQ(all_sentences(book),
            (std::vector<std::string>{"It was a dark night. ", "The w\uFFFDind howled."}));
}

}  // namespace
}  // namespace owlore
