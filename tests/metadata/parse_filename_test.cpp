/*
 * Checks how MetadataParser::parse_filename guesses a title and an author from a file name, with
 * one test body run over two tables of examples.
 */
#include <gtest/gtest.h>

#include "core/metadata/metadata_parser.h"

namespace owlore {
namespace {

struct FileNameCase {
  std::string file_name;
  std::string title;
  std::string author;
};

class ParseFilenameTest : public testing::TestWithParam<FileNameCase> {};

TEST_P(ParseFilenameTest, GuessesTitleAndAuthor) {
  const FileNameCase& c = GetParam();
  const auto [title, author] = MetadataParser::parse_filename(c.file_name);
  EXPECT_EQ(title, c.title);
  EXPECT_EQ(author, c.author);
}

// Only the last extension goes, and only one leading tag, which ends at the first "]": "[a]b]c"
// leaves "b]c". The separator is a hyphen with whitespace on both sides, and a third part is
// dropped. "Unknown" means that no separator was found, while "Title - " has one with nothing
// after it and gives an empty author. Trimming must follow the split: done first, it would remove
// the blank that makes the hyphen in " - Author" a separator.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ParseFilenameTest,
    testing::Values(FileNameCase{"[Tag] Title - Author.epub", "Title", "Author"},
                    FileNameCase{"[A][B] Title.txt", "[B] Title", "Unknown"},
                    FileNameCase{"Title - Author - Extra.txt", "Title", "Author"},
                    FileNameCase{"Title  -  Author.txt", "Title", "Author"},
                    FileNameCase{"Title-Author.txt", "Title-Author", "Unknown"},
                    FileNameCase{"Title - .txt", "Title", ""},
                    FileNameCase{" - Author.txt", "", "Author"},
                    FileNameCase{"[tag].txt", "", "Unknown"},
                    FileNameCase{"[a]b]c.txt", "b]c", "Unknown"},
                    FileNameCase{"Title.tar.gz", "Title.tar", "Unknown"},
                    FileNameCase{".hidden", ".hidden", "Unknown"},
                    FileNameCase{"[タグ]\u3000書名 - 著者.epub", "書名", "著者"}));

// A name that starts with dots keeps them and what follows, but a bare dot at the end is removed.
// Trimming covers U+00A0, U+2003 and U+3000 as well as ASCII whitespace.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ParseFilenameTest,
    testing::Values(FileNameCase{"", "", "Unknown"},
                    FileNameCase{"..txt", "..txt", "Unknown"},
                    FileNameCase{"a.", "a", "Unknown"},
                    FileNameCase{"No extension", "No extension", "Unknown"},
                    // A tag is closed only on its own line; an unclosed one stays.
                    FileNameCase{"[open\n] Title.txt", "[open\n] Title", "Unknown"},
                    FileNameCase{"[open Title.txt", "[open Title", "Unknown"},
                    // The whitespace after the tag is the full set, line feeds included.
                    FileNameCase{"[t]\n\t\u00A0Title.txt", "Title", "Unknown"},
                    // Other dashes do not separate.
                    FileNameCase{"Title \u2013 Author.txt", "Title \u2013 Author", "Unknown"},
                    FileNameCase{"\u3000Title\u3000 - \u2003Author\u00A0.md", "Title", "Author"}));

}  // namespace
}  // namespace owlore
