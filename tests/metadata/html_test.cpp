#include "core/metadata/html.h"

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

INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlDocumentTest,
    testing::Values(
        HtmlCase{"Empty", "", "", "<none>"},
        HtmlCase{"PiecesJoinedByLineFeeds", "<p>He said <em>no</em>.</p>", "He said \nno\n.", "<none>"},
        HtmlCase{"WhitespacePiecesKept", "<p>A.</p>\n<p>B.</p>", "A.\n\n\nB.", "<none>"},
        HtmlCase{"ScriptAndStyleGoWithContent",
                 "<p>a</p><script>var x = '<p>no</p>';</script><style>p{}</style><svg><style>q{}</style></svg><p>b</p>",
                 "a\nb", "<none>"},
        HtmlCase{"CharacterReferencesDecoded", "<p>Salt &amp; pepper&nbsp;&#x263A;&copy</p>",
                 "Salt & pepper\u00A0\u263A\u00A9", "<none>"},
        HtmlCase{"FirstHeadingOfAnyLevel", "<h3> Three </h3><h1>One</h1><h2>Two</h2>", " Three \nOne\nTwo", "Three"},
        HtmlCase{"StrippedTextJoinsTrimmedPieces", "<h2>\u3000Part <b> Two </b>\n<i>\t</i>:\u00A0x </h2>",
                 "\u3000Part \n Two \n\n\n\t\n:\u00A0x ", "PartTwo:\u00A0x"},
        HtmlCase{"EmptyHeading", "<h1> <br> </h1><p>x</p>", " \n \nx", ""},
        HtmlCase{"HeadingInsideScriptIsNotOne", "<script><h1>no</h1></script><p>x</p>", "x", "<none>"},
        HtmlCase{"UnknownElementsKeepText", "<epub:switch><custom-tag>in</custom-tag></epub:switch>", "in", "<none>"},
        HtmlCase{"CommentsAreNotText", "<p>a<!-- c -->b</p>", "a\nb", "<none>"},
        HtmlCase{"UnclosedTagsByHtmlRules", "<p>one<p>two<div>three", "one\ntwo\nthree", "<none>"}),
    [](const testing::TestParamInfo<HtmlCase>& info) { return info.param.name; });

// The sentence cuts that follow from a line feed between text pieces.
TEST(HtmlDocument, InlineMarkupAndLayoutWhitespaceCutSentences) {
  EXPECT_EQ(split_sentences(HtmlDocument("<p>He said <em>no</em>.</p>").text()),
            (std::vector<std::string>{"He said \n", "no\n", "."}));
  EXPECT_EQ(split_sentences(HtmlDocument("<p>A.</p>\n<p>B.</p>").text()),
            (std::vector<std::string>{"A.\n", "\n", "\n", "B."}));
}

TEST(HtmlDocument, DeepNestingDoesNotExhaustTheStack) {
  std::string markup;
  for (int i = 0; i < 20000; ++i) markup += "<span>";
  markup += "deep";
  HtmlDocument html(markup);
  EXPECT_EQ(html.text(), "deep");
}

}  // namespace
}  // namespace owlore
