/*
 * Checks how links inside a book are resolved, and what EpubBook reports for whole books. The link
 * cases are a table of plain strings. Each EpubBook test zips a fixture directory into a temporary
 * directory, in two tests after damaging some entries, and opens the result. The last test goes
 * through MetadataParser::parse_book instead, to see what a reader of chapters gets when the table
 * of contents is unusable.
 */
#include "core/metadata/epub_reader.h"

#include <gtest/gtest.h>

#include "core/metadata/epub_paths.h"
#include "core/metadata/metadata_parser.h"
#include "tests/metadata/epub_fixture.h"

namespace owlore {
namespace {

using Flat = std::vector<std::pair<std::string, std::string>>;

// The base is the path of the file that holds the link, not a directory: "b.xhtml" in
// "nav/toc.xhtml" gives "nav/b.xhtml".
struct HrefCase {
  std::string base;
  std::string href;
  std::string resolved;
};

class ResolveHrefTest : public testing::TestWithParam<HrefCase> {};

TEST_P(ResolveHrefTest, RelativeToThePackageDocument) {
  EXPECT_EQ(epub::resolve_href(GetParam().base, GetParam().href), GetParam().resolved);
}

// In "./x/../text/chapter%201.xhtml" the "." goes, ".." cancels "x", and %20 becomes a space. The
// fragment is kept as written, so "#p%201" stays encoded. A ".." above the root is dropped, a "%"
// without two hex digits stays, and a link with a scheme is returned untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveHrefTest,
    testing::Values(HrefCase{"toc.ncx", "text/a.xhtml", "text/a.xhtml"},
                    HrefCase{"nav/toc.xhtml", "../text/a.xhtml#p%201", "text/a.xhtml#p%201"},
                    HrefCase{"nav/toc.xhtml", "b.xhtml", "nav/b.xhtml"},
                    HrefCase{"nav/toc.xhtml", "#here", "nav/toc.xhtml#here"},
                    HrefCase{"toc.ncx", "./x/../text/chapter%201.xhtml", "text/chapter 1.xhtml"},
                    HrefCase{"toc.ncx", "%E8%A1%A8%E7%B4%99.xhtml", "表紙.xhtml"},
                    HrefCase{"toc.ncx", "../../escape.xhtml", "escape.xhtml"},
                    HrefCase{"toc.ncx", "100%.xhtml", "100%.xhtml"},
                    HrefCase{"toc.ncx", "http://example.com/a%20b", "http://example.com/a%20b"}));

TEST(EpubBook, ReadsPackageOfEpub2) {
  test::TempDir dir;
  test::write_zip(dir / "b.epub", test::load_fixture("epub2-ncx"));
  // Declared after dir, so the book is destroyed before its file is removed.
  const EpubBook book(dir / "b.epub");

  const std::vector<MetadataEntry> creators = book.dublin_core("creator");
  ASSERT_EQ(creators.size(), 2u);
  EXPECT_EQ(creators[0].value, "Ann Author");
  EXPECT_EQ(creators[1].value, "Second Author");
  ASSERT_TRUE(creators[0].attributes.has_value());
  EXPECT_EQ(creators[0].attributes->at("opf:role"), "aut");
  EXPECT_TRUE(book.dublin_core("subject").empty());

  const EpubItem* chapter = book.item_by_id("chapter1");
  ASSERT_NE(chapter, nullptr);
  EXPECT_EQ(chapter->file_name, "text/chapter 1.xhtml");
  EXPECT_EQ(chapter->kind, ItemKind::document);
  EXPECT_EQ(book.item_by_id("css")->kind, ItemKind::other);
  // Ids match whole: "chapter" does not find "chapter1".
  EXPECT_EQ(book.item_by_id("chapter"), nullptr);
  // read gives the stored markup, with the entity still undecoded.
  EXPECT_TRUE(book.read(*chapter).find("pepper&nbsp;here") != std::string::npos);

  ASSERT_EQ(book.spine().size(), 9u);
  EXPECT_EQ(book.spine()[5].idref, "notoc");
  // A non-linear item keeps its place in the spine and is only marked.
  EXPECT_FALSE(book.spine()[5].linear);
  EXPECT_TRUE(book.spine()[0].linear);

  // The targets are spelled like file_name, with the space decoded, so the two can be compared. An
  // entry with an empty title is still listed.
  EXPECT_EQ(MetadataParser::flatten_toc(book.toc()),
            (Flat{{"text/part1.xhtml", "Part One"},
                  {"text/chapter 1.xhtml", "Chapter One"},
                  {"text/chapter 1.xhtml#storm", "The Storm"},
                  {"text/emptyhead.xhtml", ""},
                  {"text/pictures.xhtml", "Pictures"}}));
}

TEST(EpubBook, PrefersTheNavigationDocumentAndKeepsOpfMeta) {
  test::TempDir dir;
  test::write_zip(dir / "b.epub", test::load_fixture("epub3-nav"));
  const EpubBook book(dir / "b.epub");
  EXPECT_EQ(book.item_by_id("nav")->kind, ItemKind::navigation);
  // Targets lack the "pkg/" that the zip entry names carry. An entry without a link has an empty
  // target, and titles keep their white space.
  EXPECT_EQ(MetadataParser::flatten_toc(book.toc()), (Flat{{"", "Front"},
                                                           {"text/one.xhtml", "One"},
                                                           {"text/one.xhtml#p2", "One, part 2"},
                                                           {"text/two.xhtml", "  Two\n"},
                                                           {"text/three.xhtml#c", "Three"}}));

  const MetadataNamespace* opf = nullptr;
  for (const MetadataNamespace& ns : book.metadata()) {
    if (ns.uri == kOpfNamespace) opf = &ns;
  }
  ASSERT_NE(opf, nullptr);
  // Elements are grouped by name: both meta entries sit under one element, in order, told apart by
  // their attributes.
  ASSERT_EQ(opf->elements.size(), 1u);
  EXPECT_EQ(opf->elements[0].name, "meta");
  ASSERT_EQ(opf->elements[0].entries.size(), 2u);
  EXPECT_EQ(opf->elements[0].entries[1].value, "2026-01-01T00:00:00Z");
  EXPECT_EQ(opf->elements[0].entries[1].attributes->at("property"), "dcterms:modified");
}

// The manifest still lists the removed file, so the book opens and the item is found; only asking
// for its body throws. The message must give the full name in the zip.
TEST(EpubBook, BodyContentOfUnreadableItemThrowsWithItsName) {
  test::TempDir dir;
  test::ZipEntries entries = test::load_fixture("epub3-nav");
  test::remove_entry(entries, "pkg/text/two.xhtml");
  test::write_zip(dir / "b.epub", entries);
  const EpubBook book(dir / "b.epub");
  const EpubItem& two = *book.item_by_id("two");
  EXPECT_FALSE(book.has_content(two));
  try {
    book.body_content(two);
    // FAIL records the failure and returns from the test, so the handler below does not swallow
    // it.
    FAIL() << "no failure";
  } catch (const EpubError& e) {
    EXPECT_NE(std::string(e.what()).find("pkg/text/two.xhtml"), std::string::npos) << e.what();
  }
}

TEST(EpubBook, BrokenTableOfContentsLeavesTheBookReadable) {
  test::TempDir dir;
  test::ZipEntries entries = test::load_fixture("epub3-nav");
  // Both tables are cut off in the middle, so neither can stand in for the other.
  test::set_entry(entries, "pkg/nav/toc.xhtml", "<html><body><nav epub:type='toc'><ol><li>");
  test::set_entry(entries, "pkg/toc.ncx", "<ncx><navMap><navPoint>");
  test::write_zip(dir / "b.epub", entries);
  // Capture has to start before parsing, since the test also demands that nothing is printed about
  // the broken tables.
  testing::internal::CaptureStderr();
  const ParsedBook parsed = MetadataParser::parse_book(dir / "b.epub");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(parsed.chapters.size(), 3u);
  // This title is none of those in the fixture's navigation document, which shows that nothing was
  // taken from it.
  EXPECT_EQ(parsed.chapters[0].title, "Chapter 1");
}

}  // namespace
}  // namespace owlore
