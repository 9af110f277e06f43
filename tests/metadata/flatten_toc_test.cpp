/*
 * Checks how a tree of table of contents entries becomes a flat list of (target, title) pairs in
 * reading order. Three small builders make the trees, and each case pairs one tree with the list
 * expected from flatten_toc. No book file is needed, as the entries are built directly.
 */
#include <gtest/gtest.h>

#include "core/metadata/epub_reader.h"
#include "core/metadata/metadata_parser.h"

namespace owlore {
namespace {

using Flat = std::vector<std::pair<std::string, std::string>>;

// Target comes before title in each builder; both are strings, so swapping them would still
// compile.
TocEntry link(std::string target, std::string title) {
  return {TocEntry::Kind::link, std::move(target), std::move(title), {}};
}
TocEntry section(std::string target, std::string title) {
  return {TocEntry::Kind::section, std::move(target), std::move(title), {}};
}
// A sequence has neither target nor title and adds no row itself. A section followed by a sequence
// stands for a parent with its children.
TocEntry sequence(std::vector<TocEntry> members) { return {TocEntry::Kind::sequence, {}, {}, std::move(members)}; }

struct FlattenCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  std::string name;
  std::vector<TocEntry> toc;
  Flat expected;
};

class FlattenTocTest : public testing::TestWithParam<FlattenCase> {};

TEST_P(FlattenTocTest, ListsParentsBeforeChildren) {
  EXPECT_EQ(MetadataParser::flatten_toc(GetParam().toc), GetParam().expected);
}

// In NestedGroups the outer sequence starts with a section, so "Part 1" is listed and then its
// second member is flattened. That one starts with a link, so all its members count: "C1", then
// the inner group as "Sub" and "C2". "End" follows from the top level.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlattenTocTest,
    testing::Values(
        FlattenCase{"Empty", {}, {}},
        FlattenCase{"Links", {link("a.xhtml", "A"), link("b.xhtml#x", "B")}, {{"a.xhtml", "A"}, {"b.xhtml#x", "B"}}},
        FlattenCase{"LoneSection", {section("", "Part")}, {{"", "Part"}}},
        FlattenCase{"NestedGroups",
                    {sequence({section("p1.xhtml", "Part 1"),
                               sequence({link("c1.xhtml", "C1"),
                                         sequence({section("", "Sub"), sequence({link("c2.xhtml#s", "C2")})})})}),
                     link("end.xhtml", "End")},
                    {{"p1.xhtml", "Part 1"}, {"c1.xhtml", "C1"}, {"", "Sub"}, {"c2.xhtml#s", "C2"}, {"end.xhtml", "End"}}},
        // A group without children, and members after the second, add nothing more.
        FlattenCase{"GroupWithoutChildren", {sequence({section("p.xhtml", "P")})}, {{"p.xhtml", "P"}}},
        FlattenCase{"ExtraMembersIgnored",
                    {sequence({section("p.xhtml", "P"), sequence({link("a.xhtml", "A")}), link("z.xhtml", "Z")})},
                    {{"p.xhtml", "P"}, {"a.xhtml", "A"}}},
        // A sequence that does not start with a section is flattened whole.
        FlattenCase{"PlainSequence",
                    {sequence({link("a.xhtml", "A"), section("b.xhtml", "B"), link("c.xhtml", "C")})},
                    {{"a.xhtml", "A"}, {"b.xhtml", "B"}, {"c.xhtml", "C"}}},
        FlattenCase{"EmptySequence", {sequence({}), link("a.xhtml", "A")}, {{"a.xhtml", "A"}}},
        FlattenCase{"UntrimmedTitles", {link("a.xhtml", "  A\n")}, {{"a.xhtml", "  A\n"}}}),
    [](const testing::TestParamInfo<FlattenCase>& info) { return info.param.name; });

}  // namespace
}  // namespace owlore
