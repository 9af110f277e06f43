/*
 * Checks how HtmlDocument turns HTML into plain text. The table test parses each markup, removes
 * script and style with their content, then compares the whole text and the first heading. Later
 * tests pass the text on to split_sentences, because the paragraph breaks in it decide where blank
 * sentences fall. The rest cover ruby removal, the offsets of elements looked up by id, and the
 * nesting limit, beyond which construction throws.
 */
#include "core/metadata/html.h"
#include "core/metadata/reader_limits.h"

#include <gtest/gtest.h>

#include "core/metadata/sentences.h"

namespace owlore {
namespace {

struct HtmlCase {
  std::string name;
  std::string markup;
  std::string text;     // whole-tree text after removing script and style
  std::string heading;  // stripped text of the first h1/h2/h3; "<none>" when there is none
};

class HtmlDocumentTest : public testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlDocumentTest, TextAndHeading) {
  const HtmlCase& c = GetParam();
  HtmlDocument html(c.markup);
  html.remove_elements({"script", "style"});
  EXPECT_EQ(html.text(), c.text);
  const HtmlDocument::Element heading = html.first_element({"h1", "h2", "h3"});
  EXPECT_EQ(heading ? html.stripped_text(heading) : std::string("<none>"), c.heading);
}

// Paragraphs, headings and whole lists end in "\n\n", while list items, table cells and dt or dd
// end in a single "\n": two items and a three-cell table give "one\ntwo\n\na\nb\nc\n\n". However
// many br elements follow each other, they leave at most one empty line, and one at the end of a
// paragraph adds nothing. A line end becomes one blank, but vanishes between ideographs, even
// across elements; a blank typed on the same line stays. U+00A0 and U+3000 are not layout
// whitespace, so text() keeps them.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlDocumentTest,
    testing::Values(
        HtmlCase{"Empty", "", "", "<none>"},
        HtmlCase{"InlinePiecesJoinAsTheyStand", "<p>He said <em>no</em>.</p>", "He said no.\n\n", "<none>"},
        HtmlCase{"NestedInlineInBlock", "<div><p>x<b>y<i>z</i></b>w <a href='#n1'><sup>1</sup></a></p></div>",
                 "xyzw 1\n\n", "<none>"},
        HtmlCase{"LayoutWhitespaceBetweenBlocksIsOneParagraphBreak", "<p>A.</p>\n  \n\t<p>B.</p>\n\n",
                 "A.\n\nB.\n\n", "<none>"},
        HtmlCase{"LayoutWhitespaceInsideABlockIsOneBlank", "<p>\n  Some\n   wrapped  \t text.\n</p>",
                 "Some wrapped text.\n\n", "<none>"},
        HtmlCase{"NestedBlocksGiveOneBreak", "<section><div>\n<div><p>a</p></div></div></section><div>b</div>",
                 "a\n\nb\n\n", "<none>"},
        HtmlCase{"BrInsideAParagraph", "<p>line one<br/>line two</p><p>next</p>", "line one\nline two\n\nnext\n\n",
                 "<none>"},
        HtmlCase{"TwoBrLeaveAnEmptyLineAndMoreLeaveNoMore", "<p>a<br><br>b<br><br><br><br>c<br></p>",
                 "a\n\nb\n\nc\n\n", "<none>"},
        HtmlCase{"ListItemsAndTableCellsAreLines",
                 "<ul><li>one</li><li>two</li></ul><table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>",
                 "one\ntwo\n\na\nb\nc\n\n", "<none>"},
        HtmlCase{"DefinitionListAndBlockquote", "<dl><dt>term</dt><dd>meaning</dd></dl><blockquote>q</blockquote><hr/>z",
                 "term\nmeaning\n\nq\n\nz\n\n", "<none>"},
        HtmlCase{"PreformattedTextKeepsItsLines", "<pre>line 1\n  line  2\n</pre><p>x</p>",
                 "line 1\n  line  2\n\nx\n\n", "<none>"},
        HtmlCase{"LineEndBetweenIdeographsIsNoBlank", "<p>山路を\n  登りながら、 こう\nthen</p>",
                 "山路を登りながら、 こう then\n\n", "<none>"},
        HtmlCase{"LongRunsFoldEveryKindOfLayoutWhitespace",
                 "<p>A long line of words,  with   blanks,\tand a tab,\nand a line end \r\n  between them all. "
                 "And a blank at the end: </p><p>\n\n    山路を登りながら、こう考えた。\n    智に働けば角が立つ。"
                 "\n  情に棹させば流される。 A\nB \x01 C</p>",
                 "A long line of words, with blanks, and a tab, and a line end between them all. And a blank at the end:"
                 "\n\n山路を登りながら、こう考えた。智に働けば角が立つ。情に棹させば流される。 A B \uFFFD C\n\n",
                 "<none>"},
        HtmlCase{"LineEndBetweenIdeographsAcrossElementsIsNoBlank", "<p>山路を\n<b>登り</b>\nながら \n <i>x</i></p>",
                 "山路を登りながら x\n\n", "<none>"},
        HtmlCase{"ScriptAndStyleGoWithContent",
                 "<p>a</p><script>var x = '<p>no</p>';</script><style>p{}</style><svg><style>q{}</style></svg><p>b</p>",
                 "a\n\nb\n\n", "<none>"},
        HtmlCase{"CharacterReferencesDecoded", "<p>Salt &amp; pepper&nbsp;&#x263A;&copy</p>",
                 "Salt & pepper\u00A0\u263A\u00A9\n\n", "<none>"},
        HtmlCase{"HeadingsAreParagraphsOfTheirOwn", "<h3> Three </h3><h1>One</h1><h2>Two</h2>",
                 "Three\n\nOne\n\nTwo\n\n", "Three"},
        HtmlCase{"StrippedTextJoinsTrimmedPieces", "<h2>\u3000Part <b> Two </b>\n<i>\t</i>:\u00A0x </h2>",
                 "\u3000Part Two :\u00A0x\n\n", "PartTwo:\u00A0x"},
        HtmlCase{"EmptyHeading", "<h1> <br> </h1><p>x</p>", "x\n\n", ""},
        HtmlCase{"HeadingInsideScriptIsNotOne", "<script><h1>no</h1></script><p>x</p>", "x\n\n", "<none>"},
        HtmlCase{"UnknownElementsKeepText", "<epub:switch><custom-tag>in</custom-tag></epub:switch>", "in\n\n",
                 "<none>"},
        HtmlCase{"CommentsAreNotText", "<p>a<!-- c -->b</p>", "ab\n\n", "<none>"},
        HtmlCase{"UnclosedTagsByHtmlRules", "<p>one<p>two<div>three", "one\n\ntwo\n\nthree\n\n", "<none>"}),
    [](const testing::TestParamInfo<HtmlCase>& info) { return info.param.name; });

// Every kind of inline element leaves the sentence around it whole.
TEST(HtmlDocument, InlineElementsOfEveryKindKeepTheSentenceWhole) {
  for (const char* tag : {"a", "abbr", "b", "bdi", "cite", "code", "dfn", "em", "i", "kbd", "mark", "q", "s",
                          "small", "span", "strong", "sub", "sup", "time", "u", "var", "font", "epub:noteref"}) {
    const std::string markup = std::string("<p>She showed Baron Funke <") + tag + ">beaucoup d'estime</" + tag +
                               ">, and again her face clouded over.</p>";
    // The first line feed of the paragraph break stays with the sentence and the second becomes a
    // sentence of its own, so an element that broke the line would show up as extra entries.
    EXPECT_EQ(split_sentences(HtmlDocument(markup).text()),
              (std::vector<std::string>{"She showed Baron Funke beaucoup d'estime, and again her face clouded over.\n",
                                        "\n"}))
        << tag;
  }
}

// Paragraphs are whole sentences with one blank sentence between them,
// however the markup was laid out.
TEST(HtmlDocument, BlocksGiveOneParagraphBreakAndNoRunsOfBlankSentences) {
  EXPECT_EQ(split_sentences(HtmlDocument("<p>He said <em>no</em>.</p>").text()),
            (std::vector<std::string>{"He said no.\n", "\n"}));
  EXPECT_EQ(split_sentences(HtmlDocument("\n<div>\n  <p>A.</p>\n\n\n  <p>B</p>\n</div>\n").text()),
            (std::vector<std::string>{"A.\n", "\n", "B\n", "\n"}));
  // Blocks that hold only whitespace give no sentences, not even a blank one.
  EXPECT_TRUE(split_sentences(HtmlDocument("\n  <div>\n</div>\n<p> </p>").text()).empty());
}

// Ruby readings are removed like script, as the book reader does.
TEST(HtmlDocument, RubyAnnotationsRemovedLeaveTheBaseText) {
  // Three ways to mark the same reading: rt alone, rt with bracketing rp, and rtc around a series
  // of rt. The last also has a line end after を, which must vanish as it does between other
  // ideographs.
  for (const char* markup : {"<p><ruby>山路<rt>やまみち</rt></ruby>を登りながら、こう考えた。</p>",
                             "<p><ruby>山路<rp>（</rp><rt>やまみち</rt><rp>）</rp></ruby>を登りながら、こう考えた。</p>",
                             "<p><ruby><rb>山</rb><rb>路</rb><rtc><rt>やま</rt><rt>みち</rt></rtc></ruby>を\n"
                             "登りながら、こう考えた。</p>"}) {
    HtmlDocument html(markup);
    html.remove_elements({"rt", "rp", "rtc"});
    // Unlike the English cases, the sentence closed by 。 is expected without a line feed; the
    // blank sentence after it remains.
    EXPECT_EQ(split_sentences(html.text()), (std::vector<std::string>{"山路を登りながら、こう考えた。", "\n"}))
        << markup;
  }
}

TEST(HtmlDocument, AnchorsFindWhereTheContentOfAnElementBegins) {
  HtmlDocument html("<p>a.</p><h2 id='x'>Two</h2><p>b <span id='y'>c</span>.</p><p id='empty'></p><div id='x'>no</div>");
  // Anchors come back in the order the ids were asked for, as byte offsets into the returned text.
  // Here "a.\n\n" takes 4 bytes, so x is at 4, y at 11, and the empty paragraph gets 15, where the
  // next text starts.
  const HtmlDocument::AnchoredText anchored = html.anchored_text({"x", "y", "empty", "missing"});
  EXPECT_EQ(anchored.text, "a.\n\nTwo\n\nb c.\n\nno\n\n");
  ASSERT_EQ(anchored.anchors.size(), 4u);
  EXPECT_EQ(anchored.anchors[0], anchored.text.find("Two"));  // the first element with the id
  EXPECT_EQ(anchored.anchors[1], anchored.text.find("c."));
  EXPECT_EQ(anchored.anchors[2], anchored.text.find("no"));  // an empty element: the content after it
  EXPECT_EQ(anchored.anchors[3], std::string::npos);
}

TEST(HtmlDocument, NestingUpToTheLimitIsReadAndDeeperIsRefused) {
  // The spans stay open and the parser closes them at the end of the input, so the number of
  // nested spans is exactly depth.
  const auto nested = [](std::size_t depth) {
    std::string markup;
    for (std::size_t i = 0; i < depth; ++i) markup += "<span>";
    return markup + "deep";
  };
  // The limit itself is still accepted and one more is refused; the far deeper case must end in
  // the same exception.
  EXPECT_EQ(HtmlDocument(nested(kMaxHtmlDepth)).text(), "deep\n\n");
  EXPECT_THROW(HtmlDocument(nested(kMaxHtmlDepth + 1)), HtmlTooComplex);
  EXPECT_THROW(HtmlDocument(nested(20000)), HtmlTooComplex);
}

}  // namespace
}  // namespace owlore
