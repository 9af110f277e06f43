// Long text runs are set aside before the HTML parser runs and put back in
// the text it returns; the result must be exactly that of parsing the whole
// markup. Each case is checked against the whole-markup parse.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/metadata/epub_reader.h"
#include "core/metadata/html.h"
#include "tests/metadata/epub_fixture.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;

// What the two parses are compared on. The defaulted comparison lets the real-books test check
// both fields with one ==, while the table test compares them one by one, so a failure there
// prints the field that differs.
struct Parsed {
  std::string text;
  std::string heading;
  bool operator==(const Parsed&) const = default;
};

Parsed parse(HtmlMarkup markup) {
  HtmlDocument html(std::move(markup));
  // Removal comes before both reads below, since text() would otherwise include the bodies of
  // scripts and style sheets.
  html.remove_elements({"script", "style"});
  const HtmlDocument::Element heading = html.first_element({"h1", "h2", "h3"});
  return {html.text(), heading ? html.stripped_text(heading) : "<none>"};
}

// The text with runs set aside, and the text of the same markup parsed whole.
std::pair<Parsed, Parsed> both_ways(const HtmlMarkup& markup) {
  // The second parse gets the runs written back into the markup and two empty members, so nothing
  // is left for HtmlDocument to put back.
  return {parse(markup), parse(HtmlMarkup{expand_runs(markup.markup, markup), {}, {}})};
}

// Wraps the body in a minimal EPUB and reads it back through EpubBook, so a case is tested on
// markup that the reader itself split into runs. The body goes into the document without escaping,
// which lets cases hold entities and CDATA sections.
HtmlMarkup body_of(const std::string& body) {
  test::TempDir dir;
  test::write_zip(dir / "b.epub",
                  {{"mimetype", "application/epub+zip"},
                   {"META-INF/container.xml",
                    R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
                    R"(<rootfiles><rootfile full-path="p.opf"/></rootfiles></container>)"},
                   {"p.opf", R"(<package xmlns="http://www.idpf.org/2007/opf"><metadata/><manifest>)"
                             R"(<item id="d" href="d.xhtml" media-type="application/xhtml+xml"/>)"
                             R"(</manifest><spine><itemref idref="d"/></spine></package>)"},
                   {"d.xhtml", "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head/><body>" +
                                   body + "</body></html>"}});
  const EpubBook book(dir / "b.epub");
  return book.body_content(*book.item_by_id("d"));
}

struct MarkupCase {
  std::string name;
  std::string body;
  bool sets_aside;  // whether any run is expected to be set aside
};

class HtmlMarkupTest : public testing::TestWithParam<MarkupCase> {};

TEST_P(HtmlMarkupTest, SameTextAsParsingTheWholeMarkup) {
  const HtmlMarkup markup = body_of(GetParam().body);
  // If nothing were set aside, both parses would get the same markup and agree trivially, so this
  // shows that the case takes the path it is meant for.
  EXPECT_EQ(!markup.spans.empty(), GetParam().sets_aside);
  const auto [fast, whole] = both_ways(markup);
  EXPECT_EQ(fast.text, whole.text);
  EXPECT_EQ(fast.heading, whole.heading);
  EXPECT_FALSE(whole.text.empty());
}

// In these cases a run goes only when it is long enough and free of characters the parser would
// decode or replace. In OwnMarkerInAttribute the paragraph itself qualifies, yet nothing is set
// aside, because the marker character stands elsewhere in the markup.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlMarkupTest,
    testing::Values(
        MarkupCase{"Paragraphs", "<p>A first paragraph, long enough to go.</p>\n<p>And a <em>second</em> one, long too.</p>", true},
        MarkupCase{"FosteredOutOfTable",
                   "<table>Fostered text, long enough to be a run.<tr><td>A cell, long enough to be a run too.</td></tr></table>",
                   true},
        MarkupCase{"LineFeedAfterPre", "<pre>\nThe line feed here is dropped by the parser.</pre>", true},
        MarkupCase{"LineFeedsAfterTextarea", "<textarea>\n\nTwo line feeds before a run of text.</textarea>", true},
        MarkupCase{"ColumnGroup", "<table><colgroup>   \tText in a column group, long enough.</colgroup></table>", true},
        MarkupCase{"Select", "<select>Text in a select element, long enough to go.</select>", true},
        MarkupCase{"Heading", "<h1>\u3000A heading run that is long enough to go\u3000</h1>", true},
        MarkupCase{"SvgTitle", "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>A title in SVG, long enough to go.</title></svg>", true},
        MarkupCase{"TitleInBody", "<title>A title element in the body, long enough.</title>", true},
        MarkupCase{"CData", "<p><![CDATA[A CDATA section <long> enough to go]]></p>", false},
        MarkupCase{"Noscript", "<noscript>Text in a noscript element, long enough.</noscript>", true},
        MarkupCase{"Plaintext", "<plaintext>Plain text, long enough to be a run.</plaintext><p>after</p>", true},
        MarkupCase{"EntitiesStay", "<p>Salt &amp; pepper&nbsp;&#x263A; stay with the parser.</p>", false},
        MarkupCase{"ControlCharactersStay", "<p>A vertical tab \v becomes a replacement character.</p>", false},
        MarkupCase{"ByteOrderMarkStays", "<p>\uFEFFA byte-order mark inside a run of text.</p>", false},
        MarkupCase{"NoncharacterStays", "<p>A noncharacter \uFDD0 inside a run of text here.</p>", false},
        MarkupCase{"OwnMarkerInText", "<p>The marker \uF8FF0; inside a run of text here.</p>", false},
        MarkupCase{"OwnMarkerInAttribute", "<p title=\"\uF8FF0;\">A run of text that is long enough.</p>", false},
        MarkupCase{"ShortTextStays", "<p>Short.</p>", false}),
    [](const testing::TestParamInfo<MarkupCase>& info) { return info.param.name; });

TEST(HtmlMarkup, TokenizerTransparentText) {
  EXPECT_TRUE(is_tokenizer_transparent("Plain words, tabs\t, line feeds\n, form feeds\f; 日本語。\u3000\U0001F600"));
  // The embedded NUL needs an explicit length, or the string would end at "a". The literal "a\x01"
  // "b" is split because \x01b would be read as a single hex escape. The last two entries are
  // malformed UTF-8: \xFF occurs in no valid sequence and \xC3 lacks its second byte.
  for (const std::string& text : std::vector<std::string>{"a & b", "a\rb", std::string("a\0b", 3), "a\x01" "b", "a\x7F", "\xC2\x85", "\xEF\xBB\xBF",
                                 "\xEF\xA3\xBF", "\xEF\xB7\x90", "\xEF\xBF\xBE", "\xF0\x9F\xBF\xBF", "\xFF", "\xC3"}) {
    EXPECT_FALSE(is_tokenizer_transparent(text)) << testing::PrintToString(text);
  }
}

// Every content document of the real books, both ways.
TEST(HtmlMarkup, RealBooksGiveTheSameTextBothWays) {
  const char* from_environment = std::getenv("OWLORE_BOOKS_DIR");
  // A variable that is set but empty counts as unset and falls back to the directory given at
  // build time.
  const fs::path books = from_environment && *from_environment ? fs::path(from_environment) : fs::path(OWLORE_BOOKS_DIR);
  if (!fs::is_directory(books)) GTEST_SKIP() << "no books at " << books;
  std::size_t documents = 0;
  for (const fs::directory_entry& file : fs::directory_iterator(books)) {
    if (file.path().extension() != ".epub") continue;
    // The optional lets the book be opened inside the try and used after it, so only an EpubError
    // from opening is swallowed; one thrown while reading a document still fails the test.
    std::optional<EpubBook> book;
    try {
      book.emplace(file.path());
    } catch (const EpubError&) {
      continue;  // the broken ones
    }
    for (const EpubItem& item : book->items()) {
      if (item.kind != ItemKind::document || !book->has_content(item)) continue;
      const auto [fast, whole] = both_ways(book->body_content(item));
      EXPECT_TRUE(fast == whole) << file.path().filename() << " " << item.file_name;
      ++documents;
    }
  }
  // Guards against a pass that compared little or nothing. A books directory with 150 documents or
  // fewer fails here rather than being skipped.
  EXPECT_GT(documents, 150u);
}

}  // namespace
}  // namespace owlore
