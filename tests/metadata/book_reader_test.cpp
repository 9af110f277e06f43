// parse_book end to end on small EPUBs zipped from tests/data/epub and on text files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <tuple>

#include "core/metadata/epub_reader.h"
#include "core/metadata/metadata_parser.h"
#include "core/metadata/plain_text.h"
#include "core/metadata/readings.h"
#include "core/metadata/sentences.h"
#include "core/system/child_call.h"
#include "tests/metadata/epub_fixture.h"

namespace owlore {
namespace {

using test::TempDir;
using Sentences = std::vector<std::string>;

struct ExpectedChapter {
  std::string title;
  Sentences sentences;
};

void expect_chapters(const ParsedBook& book, const std::vector<ExpectedChapter>& expected) {
  ASSERT_EQ(book.chapters.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(book.chapters[i].title, expected[i].title) << "chapter " << i;
    EXPECT_EQ(book.chapters[i].sentences, expected[i].sentences) << "chapter " << i;
    EXPECT_EQ(book.chapters[i].start_sec, 0.0);
  }
}

// Runs parse_book and returns its result with what it printed.
std::pair<ParsedBook, std::string> parse_capturing(const std::filesystem::path& path) {
  testing::internal::CaptureStderr();
  ParsedBook book = MetadataParser::parse_book(path);
  return {std::move(book), testing::internal::GetCapturedStderr()};
}

const std::vector<ExpectedChapter> kEpub2Chapters = {
    {"Part One", {"Part One\n", "\n", "It begins.\n", "\n"}},
    // The TOC's later entry for the same file (with a fragment that names
    // no element) wins, under the title of the entry it is nested in; the
    // script and style text is gone, character references are decoded,
    // inline markup leaves the sentence whole.
    {"Part One \u2014 The Storm", {"Ignored\n", "\n", "He said no.\n", "\n", "Salt & pepper\u00A0here.\n", "\n"}},
    // Not in the TOC: the first heading of any level, pieces trimmed and joined.
    {"Thirdlevel", {"Third level\n", "\n", "Later\n", "\n"}},
    // Numbered by position among accepted chapters; the picture page used no number.
    {"Chapter 4", {"Just text. ", "More\n", "\n"}},
    // An empty TOC title counts as missing; an empty heading gives an empty title.
    // A document of layout whitespace only has no sentences and gives no chapter.
    {"", {"Body.\n", "\n"}},
};

TEST(ParseBook, ReadsEpub2WithNcx) {
  TempDir dir;
  test::write_zip(dir / "ignored - name.epub", test::load_fixture("epub2-ncx"));
  const auto [book, printed] = parse_capturing(dir / "ignored - name.epub");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(book.title, "Salt & Storms");
  EXPECT_EQ(book.author, "Ann Author");
  EXPECT_TRUE(book.covers.empty());
  expect_chapters(book, kEpub2Chapters);
}

TEST(ParseBook, ReadsEpub3WithNavigationDocument) {
  TempDir dir;
  test::write_zip(dir / "nav-book.epub", test::load_fixture("epub3-nav"));
  const auto [book, printed] = parse_capturing(dir / "nav-book.epub");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(book.title, "Nav Book");
  EXPECT_EQ(book.author, "Unknown");  // no creator element: the file-name guess stays
  // The navigation document itself is no chapter; its titles win over the NCX's.
  expect_chapters(book, {
                            // Nested entries carry their parents' titles, trimmed.
                            {"Front \u2014 One, part 2", {"First.\n", "\n", "Second.\n", "\n"}},
                            {"  Two\n", {"Kept after a self-closed script.\n", "\n"}},
                            // Ruby readings, with and without their parentheses, are not text.
                            {"Two \u2014 Three", {"Raw <text> and ruby: 漢字。", "\n"}},
                        });
}

// Where the table of contents points inside a document, its chapters
// begin there; the sentences are those of the uncut document.
TEST(ParseBook, TableOfContentsFragmentsCutDocumentsIntoChapters) {
  TempDir dir;
  test::write_zip(dir / "fragments.epub", test::load_fixture("toc-fragments"));
  const auto [book, printed] = parse_capturing(dir / "fragments.epub");
  EXPECT_EQ(printed, "");
  expect_chapters(book, {
                            {"Front", {"Front\n", "\n", "Front matter.\n", "\n"}},
                            // Before the first target: untitled, so numbered.
                            {"Chapter 2", {"Before the first target.\n", "\n"}},
                            {"One", {"One\n", "\n", "First text.\n", "\n"}},
                            {"Two", {"Two\n", "\n", "Second text here. "}},
                            // A target inside a sentence cuts before the next one.
                            {"Two \u2014 Inside a sentence", {"More.\n", "\n"}},
                            // A target that no element of the document carries names the whole document.
                            {"Three", {"Three.\n", "\n"}},
                        });
}

// A long novel's table of contents nests its chapters in books and parts;
// each chapter's title carries the titles above it, so that its chapters
// called "I" are told apart. Entries at the top keep their titles.
TEST(ParseBook, NestedTableOfContentsNamesChaptersWithTheirParents) {
  TempDir dir;
  test::write_zip(dir / "war.epub", test::load_fixture("nested-toc"));
  const auto [book, printed] = parse_capturing(dir / "war.epub");
  EXPECT_EQ(printed, "");
  expect_chapters(
      book,
      {
          {"Book One: 1805", {"BOOK ONE: 1805\n", "\n"}},
          // "Part One" is a heading without a page: its first chapter begins it.
          {"Book One: 1805 \u2014 Part One \u2014 I",
           {"I\n", "\n", "\"Well, Prince, so Genoa and Lucca are now just family estates of the Buonapartes.\"\n", "\n"}},
          {"Book One: 1805 \u2014 Part One \u2014 II", {"II\n", "\n", "Anna Pavlovna's drawing room was gradually filling.\n", "\n"}},
          {"Book One: 1805 \u2014 Part Two", {"PART TWO\n", "\n"}},
          {"Book One: 1805 \u2014 Part Two \u2014 I",
           {"I\n", "\n", "In October, 1805, a Russian army was occupying the villages and towns of the Archduchy of Austria.\n", "\n"}},
          {"Book Two: 1806", {"BOOK TWO: 1806\n", "\n"}},
          {"Book Two: 1806 \u2014 I", {"I\n", "\n", "Early in the year 1806 Nicholas Rostov returned home on leave.\n", "\n"}},
          {"Epilogue", {"EPILOGUE\n", "\n", "Seven years had passed.\n", "\n"}},
      });
  const std::vector<std::vector<std::string>> parents = {
      {}, {"Book One: 1805", "Part One"}, {"Book One: 1805", "Part One"}, {"Book One: 1805"},
      {"Book One: 1805", "Part Two"}, {}, {"Book Two: 1806"}, {}};
  ASSERT_EQ(book.chapters.size(), parents.size());
  for (std::size_t i = 0; i < parents.size(); ++i) EXPECT_EQ(book.chapters[i].parents, parents[i]) << i;

  // The whole table of contents under one heading, the book's title: that
  // heading tells no chapter apart, and no title carries it. (A heading of
  // one group among others does, as "Part One" does in the NCX fixture.)
  test::ZipEntries entries = test::load_fixture("nested-toc");
  for (auto& [name, bytes] : entries) {
    if (name != "OPS/nav.xhtml") continue;
    bytes.replace(bytes.find("<ol>"), 4, "<ol><li><span>War and Peace</span><ol>");
    bytes.replace(bytes.rfind("</ol>"), 5, "</ol></li></ol>");
  }
  test::write_zip(dir / "wrapped.epub", entries);
  const ParsedBook wrapped = MetadataParser::parse_book(dir / "wrapped.epub");
  ASSERT_EQ(wrapped.chapters.size(), book.chapters.size());
  for (std::size_t i = 0; i < book.chapters.size(); ++i) {
    EXPECT_EQ(wrapped.chapters[i].title, book.chapters[i].title) << i;
    EXPECT_EQ(wrapped.chapters[i].parents, book.chapters[i].parents) << i;
  }

  // A heading named like the book, whatever its case, tells nothing apart
  // either, even beside other entries at the top (a licence, as in Project
  // Gutenberg's War and Peace): no title carries it.
  for (auto& [name, bytes] : entries) {
    if (name != "OPS/nav.xhtml") continue;
    bytes.replace(bytes.find("War and Peace"), 13, "WAR AND  PEACE");
    bytes.replace(bytes.rfind("</ol>"), 5, "<li><a href=\"licence.xhtml\">Licence</a></li></ol>");
  }
  test::write_zip(dir / "beside.epub", entries);
  const ParsedBook beside = MetadataParser::parse_book(dir / "beside.epub");
  ASSERT_EQ(beside.title, "War and Peace");
  ASSERT_EQ(beside.chapters.size(), book.chapters.size());
  for (std::size_t i = 0; i < book.chapters.size(); ++i) {
    EXPECT_EQ(beside.chapters[i].title, book.chapters[i].title) << i;
    EXPECT_EQ(beside.chapters[i].parents, book.chapters[i].parents) << i;
  }
}

// A text book's headings cut it into chapters, a part's title above each
// of its chapters as a nested table of contents does; the sentences are
// those of the text as a whole, so saved places keep their sentences.
TEST(ParseBook, TextHeadingsMakeNestedChapters) {
  TempDir dir;
  const std::string text =
      "War and Peace\nby Leo Tolstoy\n\nBOOK ONE: 1805\n\nCHAPTER I\n\n\"Well, Prince.\" So it began.\n\n"
      "CHAPTER II\n\nAnna's room.\n\nBOOK TWO: 1806\n\nCHAPTER I\n\nEarly in the year.\n";
  test::write_bytes(dir / "war.txt", text);
  const auto [book, printed] = parse_capturing(dir / "war.txt");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(book.title, "War and Peace");
  EXPECT_EQ(book.author, "Leo Tolstoy");
  std::vector<std::string> titles;
  std::vector<std::string> sentences;
  for (const Chapter& chapter : book.chapters) {
    titles.push_back(chapter.title);
    sentences.insert(sentences.end(), chapter.sentences.begin(), chapter.sentences.end());
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"War and Peace", "BOOK ONE: 1805", "BOOK ONE: 1805 \u2014 CHAPTER I",
                                              "BOOK ONE: 1805 \u2014 CHAPTER II", "BOOK TWO: 1806",
                                              "BOOK TWO: 1806 \u2014 CHAPTER I"}));
  ASSERT_EQ(book.chapters.size(), 6u);
  EXPECT_EQ(book.chapters[2].parents, std::vector<std::string>{"BOOK ONE: 1805"});
  EXPECT_EQ(sentences, split_sentences(reflow_plain_text(text)));
}

// Project Gutenberg's header and licence are the distributor's, not the
// book's: neither the sections marked as theirs, nor a document of the
// licence alone, nor the table of contents' entries into them are read.
TEST(ParseBook, GutenbergHeaderAndLicenceAreNotRead) {
  const std::vector<ExpectedChapter> expected = {
      {"The Devil's Dictionary", {"The Devil's Dictionary\n", "\n"}},
      {"A", {"A\n", "\n", "ABASEMENT, n. ", "A decent and customary mental attitude in the presence of wealth or power.\n", "\n"}},
      {"B", {"B\n", "\n", "BORE, n. ", "A person who talks when you wish him to listen.\n", "\n"}},
  };
  const struct {
    const char* name;
    std::function<void(test::ZipEntries&)> change;
  } cases[] = {
      {"sections marked pg-header and pg-footer, a licence document", [](test::ZipEntries&) {}},
      // Older files mark nothing: the marker lines say where the book lies.
      {"marker lines only", [](test::ZipEntries& entries) {
         for (auto& [name, bytes] : entries) {
           if (name != "OPS/title.xhtml" && name != "OPS/b.xhtml") continue;
           for (const char* id : {"pg-header", "pg-footer"}) {
             const std::string attribute = std::string("id=\"") + id + "\"";
             if (const std::size_t at = bytes.find(attribute); at != std::string::npos) bytes.replace(at, attribute.size(), "");
           }
         }
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    test::ZipEntries entries = test::load_fixture("gutenberg");
    c.change(entries);
    test::write_zip(dir / "pg972.epub", entries);
    const auto [book, printed] = parse_capturing(dir / "pg972.epub");
    EXPECT_EQ(printed, "") << c.name;
    EXPECT_EQ(book.title, "The Devil's Dictionary") << c.name;
    expect_chapters(book, expected);
  }
}

// Ruby is not text, but its reading is the book's word on how the base is
// said: it is kept beside the sentence, which stays as shown.
TEST(ParseBook, RubyReadingsAreKeptBesideTheirBases) {
  TempDir dir;
  test::write_zip(dir / "ruby.epub", test::load_fixture("ruby"));
  const auto [book, printed] = parse_capturing(dir / "ruby.epub");
  EXPECT_EQ(printed, "");
  expect_chapters(book, {{"一",
                          {"序文\n", "\n", "山路を登りながら、こう考えた。", "\n", "智に働けば角が立つ。",
                           "情に棹させば流される。", "\n", "山路を行く。", "\n"}}});
  std::vector<std::tuple<std::size_t, std::string, std::string>> readings;
  const Chapter& chapter = book.chapters[0];
  for (const Reading& r : chapter.readings) {
    readings.emplace_back(r.sentence, chapter.sentences[r.sentence].substr(r.offset, r.length), r.text);
  }
  EXPECT_EQ(readings, (std::vector<std::tuple<std::size_t, std::string, std::string>>{
                          {2, "山路", "やまみち"}, {4, "智", "ち"}, {4, "角", "かど"}, {5, "情", "じょう"},
                          {5, "棹", "さお"}}));
  EXPECT_EQ(speech_texts(book.chapters)[2],
            "\uFFF9山路\uFFFAやまみち\uFFFBを登りながら、こう考えた。");
}

TEST(ParseBook, RightToLeftWhenDeclaredOrWrittenSo) {
  const std::string document = "OPS/b.xhtml";
  const std::string arabic_body =
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>مرحبا بالعالم. هذا كتاب.</p></body></html>";
  const struct {
    const char* name;
    std::function<void(test::ZipEntries&)> change;
    bool right_to_left;
  } cases[] = {
      {"left to right", [](test::ZipEntries&) {}, false},
      {"document declares rtl",
       [&](test::ZipEntries& e) {
         test::set_entry(e, document,
                         "<html xmlns=\"http://www.w3.org/1999/xhtml\" dir=\"rtl\"><body><p>x</p></body></html>");
       },
       true},
      {"body declares rtl",
       [&](test::ZipEntries& e) {
         test::set_entry(e, document, "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body dir=\"RTL\"><p>x</p></body></html>");
       },
       true},
      {"written in Arabic, nothing declared", [&](test::ZipEntries& e) {
         test::set_entry(e, "OPS/a.xhtml", arabic_body);
         test::set_entry(e, document, arabic_body);
         test::set_entry(e, "OPS/c.xhtml", arabic_body);
       },
       true},
      {"rtl page progression of a Japanese book", [](test::ZipEntries& e) {
         for (auto& [name, bytes] : e) {
           if (name != "OPS/package.opf") continue;
           bytes.replace(bytes.find("<spine>"), 7, "<spine page-progression-direction=\"rtl\">");
           bytes.replace(bytes.find(">en<"), 4, ">ja<");
         }
       },
       false},
      {"rtl page progression of an Arabic book", [](test::ZipEntries& e) {
         for (auto& [name, bytes] : e) {
           if (name != "OPS/package.opf") continue;
           bytes.replace(bytes.find("<spine>"), 7, "<spine page-progression-direction=\"rtl\">");
           bytes.replace(bytes.find(">en<"), 4, ">ar-EG<");
         }
       },
       true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    test::ZipEntries entries = test::load_fixture("toc-fragments");
    c.change(entries);
    test::write_zip(dir / "book.epub", entries);
    const auto [book, printed] = parse_capturing(dir / "book.epub");
    EXPECT_EQ(printed, "") << c.name;
    EXPECT_FALSE(book.chapters.empty()) << c.name;
    EXPECT_EQ(book.right_to_left, c.right_to_left) << c.name;
  }
}

TEST(ParseBook, ReadsContentThatIsNotWellFormedByHtmlRules) {
  TempDir dir;
  test::write_zip(dir / "soup.epub", test::load_fixture("malformed-content"));
  const auto [book, printed] = parse_capturing(dir / "soup.epub");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(book.title, "Tag Soup");
  EXPECT_EQ(book.author, "");  // an empty creator element is an empty author, not the guess
  expect_chapters(book, {{"Soup & Bread", {"Soup & Bread\n", "\n", "One\u00A0line\n", "\n", "Two \u00A9 lines\n", "\n"}}});
}

TEST(ParseBook, SkipsSpineItemWhoseFileIsAbsent) {
  TempDir dir;
  test::ZipEntries entries = test::load_fixture("epub2-ncx");
  test::remove_entry(entries, "OEBPS/text/notoc.xhtml");
  test::write_zip(dir / "book.epub", entries);
  const auto [book, printed] = parse_capturing(dir / "book.epub");
  EXPECT_EQ(printed, "");
  std::vector<ExpectedChapter> expected = kEpub2Chapters;
  expected.erase(expected.begin() + 2);
  expected[2].title = "Chapter 3";
  expect_chapters(book, expected);
}

TEST(ParseBook, DamagedSpineItemEndsReadingWithTheChaptersBefore) {
  TempDir dir;
  const std::string damaged = "OEBPS/text/chapter 1.xhtml";
  test::write_zip(dir / "book.epub", test::load_fixture("epub2-ncx"), {damaged});
  // The entry is stored, so its text stands in the file as it is; changing
  // one letter breaks its checksum.
  std::string bytes = test::read_bytes(dir / "book.epub");
  const std::size_t at = bytes.find("pepper");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'P';
  test::write_bytes(dir / "book.epub", bytes);

  const auto [book, printed] = parse_capturing(dir / "book.epub");
  EXPECT_TRUE(printed.starts_with("EPUB Parse Error: ")) << printed;
  EXPECT_NE(printed.find("chapter 1.xhtml"), std::string::npos) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  EXPECT_EQ(book.title, "Salt & Storms");
  expect_chapters(book, {kEpub2Chapters[0]});
}

TEST(ParseBook, DamagedFirstSpineItemOpensNothingButKeepsTheMetadata) {
  TempDir dir;
  test::write_zip(dir / "book.epub", test::load_fixture("epub2-ncx"), {"OEBPS/text/part1.xhtml"});
  std::string bytes = test::read_bytes(dir / "book.epub");
  const std::size_t at = bytes.find("It begins.");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  test::write_bytes(dir / "book.epub", bytes);

  const auto [book, printed] = parse_capturing(dir / "book.epub");
  EXPECT_TRUE(printed.starts_with("EPUB Parse Error: ")) << printed;
  EXPECT_EQ(book.title, "Salt & Storms");
  EXPECT_EQ(book.author, "Ann Author");
  EXPECT_TRUE(book.chapters.empty());
}

TEST(ParseBook, EmptyTitleElementIsAnEmptyTitleAndNoElementKeepsTheGuess) {
  TempDir dir;
  const std::string title_element = R"(<dc:title id="t">Nav Book</dc:title>)";
  for (const auto& [replacement, expected] : std::vector<std::pair<std::string, std::string>>{
           {"<dc:title id=\"t\"/>", ""}, {"<dc:title></dc:title>", ""}, {"", "Guessed Title"}}) {
    test::ZipEntries entries = test::load_fixture("epub3-nav");
    for (auto& [name, content] : entries) {
      if (name != "pkg/package.opf") continue;
      const std::size_t at = content.find(title_element);
      ASSERT_NE(at, std::string::npos);
      content.replace(at, title_element.size(), replacement);
    }
    test::write_zip(dir / "Guessed Title - Someone.epub", entries);
    const ParsedBook book = MetadataParser::parse_book(dir / "Guessed Title - Someone.epub");
    EXPECT_EQ(book.title, expected) << replacement;
    EXPECT_EQ(book.author, "Someone");
    EXPECT_EQ(book.chapters.size(), 3u);
  }
}

struct BrokenCase {
  std::string name;
  std::function<void(const std::filesystem::path&)> make;
  std::string message_part;
};

class BrokenEpubTest : public testing::TestWithParam<BrokenCase> {};

// Whatever breaks, the result is the file-name guess without chapters or
// covers, and exactly one message line saying what went wrong.
TEST_P(BrokenEpubTest, PrintsOneLineAndKeepsTheGuess) {
  TempDir dir;
  const std::filesystem::path path = dir / "[x] Broken Book - Some One.epub";
  GetParam().make(path);
  const auto [book, printed] = parse_capturing(path);
  EXPECT_TRUE(printed.starts_with("EPUB Parse Error: ")) << printed;
  EXPECT_NE(printed.find(GetParam().message_part), std::string::npos) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_TRUE(printed.ends_with("\n"));
  EXPECT_EQ(book.title, "Broken Book");
  EXPECT_EQ(book.author, "Some One");
  EXPECT_TRUE(book.covers.empty());
  EXPECT_TRUE(book.chapters.empty());
}

void zip_fixture(const std::filesystem::path& path, const char* name) { test::write_zip(path, test::load_fixture(name)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenEpubTest,
    testing::Values(
        BrokenCase{"EmptyFile", [](const auto& p) { test::write_bytes(p, ""); }, "zip"},
        BrokenCase{"NotAZip", [](const auto& p) { test::write_bytes(p, "Hello. This is text."); }, "zip"},
        BrokenCase{"TruncatedZip",
                   [](const auto& p) {
                     zip_fixture(p, "epub2-ncx");
                     const std::string bytes = test::read_bytes(p);
                     test::write_bytes(p, bytes.substr(0, bytes.size() / 2));
                   },
                   "zip"},
        BrokenCase{"Missing", [](const auto&) {}, "zip"},
        BrokenCase{"NoContainer",
                   [](const auto& p) { test::write_zip(p, {{"mimetype", "application/epub+zip"}}); },
                   "container.xml"},
        BrokenCase{"MalformedContainer", [](const auto& p) { zip_fixture(p, "malformed-container"); }, "container.xml"},
        BrokenCase{"MissingPackageDocument", [](const auto& p) { zip_fixture(p, "missing-opf"); }, "content.opf"},
        BrokenCase{"MalformedPackageDocument", [](const auto& p) { zip_fixture(p, "malformed-opf"); }, "content.opf"},
        BrokenCase{"PackageWithoutPackageElement",
                   [](const auto& p) {
                     test::ZipEntries entries = test::load_fixture("missing-opf");
                     test::set_entry(entries, "content.opf", "<?xml version=\"1.0\"?><html/>");
                     test::write_zip(p, entries);
                   },
                   "content.opf"}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

struct TextCase {
  std::string name;
  std::string bytes;
  Sentences sentences;  // empty: no chapter at all
};

class TextBookTest : public testing::TestWithParam<TextCase> {};

TEST_P(TextBookTest, OneFullTextChapter) {
  TempDir dir;
  const std::filesystem::path path = dir / "Some Title - Some Author.txt";
  test::write_bytes(path, GetParam().bytes);
  const auto [book, printed] = parse_capturing(path);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(book.title, "Some Title");
  EXPECT_EQ(book.author, "Some Author");
  EXPECT_TRUE(book.covers.empty());
  if (GetParam().sentences.empty()) {
    EXPECT_TRUE(book.chapters.empty());
  } else {
    expect_chapters(book, {{"Full Text", GetParam().sentences}});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextBookTest,
    testing::Values(TextCase{"Empty", "", {}},
                    TextCase{"SpacesOnly", "   \t ", {}},
                    TextCase{"BlankLines", "\n\n \n", {}},
                    // Line ends normalised; a run of empty lines is one paragraph break.
                    TextCase{"LineEndsNormalised", "a\r\nb\rc\n\r\r\nd", {"a\n", "b\n", "c\n", "\n", "d"}},
                    TextCase{"CarriageReturnAfterMark", "A.\r\nB.\rC", {"A.\n", "B.\n", "C"}},
                    TextCase{"ByteOrderMarkKept", "\xEF\xBB\xBFHi. There", {"\uFEFFHi. ", "There"}},
                    TextCase{"InvalidBytesDropped", "wo\xFFr\xC3\x28" "d\xED\xA0\x80s.\xC0\xAF", {"wor(ds."}},
                    TextCase{"Japanese", "吾輩は猫である。名前はまだ無い。\r\n", {"吾輩は猫である。", "名前はまだ無い。"}}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(ParseBook, TheExtensionAloneDecidesTheKind) {
  TempDir dir;
  const std::string text = "Plain words. Nothing else";
  for (const char* name : {"upper.EPUB", "mixed.Epub"}) {
    test::write_bytes(dir / name, text);
    const auto [book, printed] = parse_capturing(dir / name);
    EXPECT_TRUE(printed.starts_with("EPUB Parse Error: ")) << name;
    EXPECT_TRUE(book.chapters.empty()) << name;
  }
  for (const char* name : {"doc.pdf", "page.html", "noextension", "book.epub.txt"}) {
    test::write_bytes(dir / name, text);
    const auto [book, printed] = parse_capturing(dir / name);
    EXPECT_EQ(printed, "") << name;
    expect_chapters(book, {{"Full Text", {"Plain words. ", "Nothing else"}}});
  }
  // A real EPUB under another extension is read as text, bytes and all, without harm.
  test::write_zip(dir / "book.zip", test::load_fixture("epub2-ncx"));
  const auto [book, printed] = parse_capturing(dir / "book.zip");
  EXPECT_EQ(printed, "");
  ASSERT_EQ(book.chapters.size(), 1u);
  EXPECT_EQ(book.chapters[0].title, "Full Text");
}

TEST(ParseBook, UnreadableTextFileGivesNoChaptersSilently) {
  TempDir dir;
  std::filesystem::create_directory(dir / "a directory.txt");
  for (const std::filesystem::path& path : {dir / "missing.txt", dir / "a directory.txt"}) {
    const auto [book, printed] = parse_capturing(path);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(book.chapters.empty());
    EXPECT_EQ(book.author, "Unknown");
  }
}

TEST(ParseBook, FileNameThatIsNotUtf8GivesValidText) {
  TempDir dir;
  const std::filesystem::path path = dir / "Bad\xFFName - A\xC3uthor.txt";
  test::write_bytes(path, "x");
  const ParsedBook book = MetadataParser::parse_book(path);
  EXPECT_EQ(book.title, "BadName");
  EXPECT_EQ(book.author, "Author");
}

TEST(ParseBook, ConcurrentCallsAreIndependent) {
  TempDir dir;
  test::write_zip(dir / "a.epub", test::load_fixture("epub2-ncx"));
  test::write_zip(dir / "b.epub", test::load_fixture("epub3-nav"));
  std::vector<ParsedBook> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = MetadataParser::parse_book(dir / (i % 2 ? "b.epub" : "a.epub")); });
  }
  for (std::thread& t : threads) t.join();
  expect_chapters(results[0], kEpub2Chapters);
  expect_chapters(results[2], kEpub2Chapters);
  EXPECT_EQ(results[1].chapters.size(), 3u);
  EXPECT_EQ(results[3].chapters.size(), 3u);
}

// A tool's view of a book is made where the book was read, and is what it
// would make of parse_book's result: with the error line printed by the
// caller, for a book the reader could not finish, and for a text book. When
// the reader's process dies, the view is made of the ordinary failure.
TEST(ParseBook, IntoMakesTheViewWhereTheBookWasRead) {
  TempDir dir;
  const std::filesystem::path damaged = dir / "Guessed - Someone.epub";
  test::write_zip(damaged, test::load_fixture("epub2-ncx"), {"OEBPS/text/chapter 1.xhtml"});
  std::string bytes = test::read_bytes(damaged);
  bytes[bytes.find("pepper")] = 'P';
  test::write_bytes(damaged, bytes);
  test::write_bytes(dir / "plain.txt", "One. Two.");
  const auto view = [](const ParsedBook& book) {
    std::string text = book.title + "|" + book.author + "|" + book.problem + "|";
    for (const Chapter& chapter : book.chapters) {
      text += chapter.title + ":";
      for (const std::string& sentence : chapter.sentences) text += sentence + "/";
    }
    return text;
  };
  for (const std::filesystem::path& path : {damaged, dir / "plain.txt", dir / "missing.epub"}) {
    SCOPED_TRACE(path.filename().string());
    const auto [book, printed] = parse_capturing(path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MetadataParser::parse_book_into(path, view), view(book));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), printed);
  }
  if (!forked_children_are_safe()) return;
  const pid_t caller = ::getpid();
  testing::internal::CaptureStderr();
  const std::string stopped = MetadataParser::parse_book_into(damaged, [&](const ParsedBook& book) {
    if (::getpid() != caller) std::abort();
    return view(book);
  });
  EXPECT_EQ(stopped,
            "Guessed|Someone|The EPUB book could not be read: its reader stopped (it was stopped by signal 6 "
            "(Aborted)).|");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "EPUB Parse Error: the reader stopped: it was stopped by signal 6 (Aborted)\n");
}

// A book of many documents reads the same whether its documents are taken
// apart by one thread or by several, also where reading stops early: at a
// document that cannot be inflated, one whose markup is refused, or the
// licence that ends a book.
TEST(ParseBook, HelpingThreadsReadTheSameBook) {
  constexpr int kDocuments = 40;
  const auto make = [](int damaged, int refused, int licence) {
    test::ZipEntries entries = {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
         "<rootfiles><rootfile full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
         "</container>"}};
    std::string manifest = "<item id=\"toc\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
    std::string spine;
    std::string points;
    std::vector<std::string> stored;
    for (int i = 0; i < kDocuments; ++i) {
      const std::string id = "d" + std::to_string(i);
      std::string body = i % 3 == 0 ? "" : "<h1>Heading " + std::to_string(i) + "</h1>";
      body += "<p>First of " + std::to_string(i) + ". Second of it.</p><p id=\"cut\">Cut " + std::to_string(i) + ".</p>";
      if (i == damaged) body += "<p>breakable</p>";
      if (i == refused) {
        for (int depth = 0; depth < 1100; ++depth) body += "<b>";
        body += "deep &";
      }
      if (i == licence) body = "<p>*** START: FULL LICENSE ***</p><p>Terms.</p>";
      entries.push_back({id + ".xhtml", "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>" +
                                            body + "</body></html>"});
      if (i == damaged) stored.push_back(id + ".xhtml");
      manifest += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
      spine += "<itemref idref=\"" + id + "\"/>";
      if (i % 4 == 1) {
        points += "<navPoint id=\"p" + id + "\"><navLabel><text>Cut of " + id + "</text></navLabel><content src=\"" +
                  id + ".xhtml#cut\"/></navPoint>";
      }
    }
    entries.push_back({"toc.ncx", "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>" +
                                      points + "</navMap></ncx>"});
    entries.push_back({"content.opf",
                       "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
                       "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Many</dc:title></metadata>"
                       "<manifest>" + manifest + "</manifest><spine toc=\"toc\">" + spine + "</spine></package>"});
    return std::make_pair(entries, stored);
  };
  const struct {
    const char* name;
    int damaged, refused, licence;
    std::size_t documents_read;  // of kDocuments
    bool error;
  } cases[] = {
      {"whole", -1, -1, -1, kDocuments, false},
      {"a document that cannot be inflated", 25, -1, -1, 25, true},
      {"markup that is refused", -1, 12, -1, 12, true},
      {"the licence", -1, -1, 30, 30, false},
      {"the licence before a document that cannot be inflated", 33, -1, 30, 30, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / "many.epub";
    const auto [entries, stored] = make(c.damaged, c.refused, c.licence);
    test::write_zip(path, entries, stored);
    if (c.damaged >= 0) {
      // The entry is stored, so one changed letter breaks its checksum.
      std::string bytes = test::read_bytes(path);
      bytes[bytes.find("breakable")] = 'B';
      test::write_bytes(path, bytes);
    }
    testing::internal::CaptureStderr();
    const ParsedBook alone = MetadataParser::parse_book_in_process(path, 0);
    const std::string alone_printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(alone_printed.starts_with("EPUB Parse Error: "), c.error) << alone_printed;
    // Every document of the 40 gives a chapter, and one with a cut two.
    std::size_t chapters = 0;
    for (std::size_t i = 0; i < c.documents_read; ++i) chapters += i % 4 == 1 ? 2 : 1;
    EXPECT_EQ(alone.chapters.size(), chapters);
    ASSERT_GE(alone.chapters.size(), 4u);
    EXPECT_EQ(alone.chapters[0].title, "Chapter 1");
    EXPECT_EQ(alone.chapters[1].title, "Chapter 2");  // a cut document's heading names no part of it
    EXPECT_EQ(alone.chapters[2].title, "Cut of d1");
    EXPECT_EQ(alone.chapters[3].title, "Heading 2");
    for (unsigned helpers : {1u, 3u}) {
      testing::internal::CaptureStderr();
      const ParsedBook helped = MetadataParser::parse_book_in_process(path, helpers);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), alone_printed) << helpers << " helpers";
      ASSERT_EQ(helped.chapters.size(), alone.chapters.size()) << helpers << " helpers";
      for (std::size_t i = 0; i < alone.chapters.size(); ++i) {
        EXPECT_EQ(helped.chapters[i].title, alone.chapters[i].title);
        EXPECT_EQ(helped.chapters[i].sentences, alone.chapters[i].sentences);
      }
    }
  }
}

}  // namespace
}  // namespace owlore
