/*
 * Checks that image sizes are read from file bytes, and which items of an EPUB book become cover
 * candidates, in what order. The candidate tests write a zip into a temporary directory, open it
 * as an EpubBook, and compare the bytes that stored_covers returns with those kept while building
 * the book. As results are matched by content and not by id, the images within one book have to
 * differ from one another.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/metadata/epub_reader.h"
#include "core/image/image_header.h"
#include "core/metadata/metadata_parser.h"
#include "tests/metadata/epub_fixture.h"

namespace owlore {
namespace {

using test::TempDir;

// The format is a file extension with its dot, handed to make_image as it stands.
struct SizeCase {
  int width;
  int height;
  const char* format;
};

class ImageSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(ImageSizeTest, ReadsDimensionsFromTheHeader) {
  const SizeCase& c = GetParam();
  const std::optional<ImageSize> size = image_size(test::make_image(c.width, c.height, c.format));
  // Stops the test here on an empty optional, which the next two lines would otherwise
  // dereference.
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, c.width);
  EXPECT_EQ(size->height, c.height);
}

// Unequal sides, as in 321 by 123, expose a width and height read in swapped order; the 150 by 150
// case cannot.
INSTANTIATE_TEST_SUITE_P(Formats, ImageSizeTest,
                         testing::Values(SizeCase{150, 150, ".jpg"}, SizeCase{2000, 149, ".png"},
                                         SizeCase{149, 2000, ".gif"}, SizeCase{321, 123, ".webp"}));

TEST(ImageSize, UnidentifiableBytesHaveNoSize) {
  const std::string png = test::make_image(200, 200, ".png");
  // Twelve bytes of a PNG hold its 8-byte signature and the 4-byte length of the first chunk, so
  // the data ends before the width. The failure message prints only the length, and 12 fits both
  // this input and "not an image".
  for (const std::string& bytes : {std::string(), std::string("not an image"), png.substr(0, 12),
                                   std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n")}) {
    EXPECT_FALSE(image_size(bytes).has_value()) << bytes.size();
  }
}

// The covers fixture with its images drawn here. Each image's size is chosen
// for one rule of the ranking.
struct CoverBook {
  // Must stay declared before path, whose initializer uses it: members are initialized in
  // declaration order.
  TempDir dir;
  std::map<std::string, std::string> bytes;  // by manifest id
  std::filesystem::path path = dir / "covers.epub";

  CoverBook() {
    test::ZipEntries entries = test::load_fixture("covers");
    const auto add = [&](const char* id, const char* name, std::string image) {
      // The copy has to come before the move below, which gives the image away to the zip entries.
      // The id goes only into this map, so it must match the id that the fixture's manifest gives
      // the same file.
      bytes[id] = image;
      test::set_entry(entries, std::string("OPS/") + name, std::move(image));
    };
    add("tiny-cover", "images/tiny-cover.png", test::make_image(10, 10));
    add("i-other", "images/a.png", test::make_image(300, 300));
    add("i-discover", "Images/discover.png", test::make_image(150, 200));
    // This image and the next are long enough on one side but 149 on the other, and neither is
    // expected among the candidates. The 150 by 150 edge.gif is, so both sides must reach 150.
    add("i-wide", "images/wide.png", test::make_image(2000, 149));
    add("i-tall", "images/tall.png", test::make_image(149, 2000));
    add("i-caps", "IMAGES/COVER.JPG", test::make_image(160, 160, ".jpg"));
    add("i-edge", "images/edge.gif", test::make_image(150, 150, ".gif"));
    add("i-jacket", "images/表紙.jpeg", test::make_image(640, 151, ".jpg"));
    add("i-webp", "images/photo.webp", test::make_image(400, 300, ".webp"));
    add("i-dot", "images/dot.png", test::make_image(1, 1));
    // A different picture padded after its end to the length of a.png.
    std::string same = test::make_image(250, 250);
    // Padding can only lengthen the picture. If it were already longer than a.png, it would stay
    // so and the length assertion in the ranking test would stop that test.
    if (same.size() < bytes["i-other"].size()) same.resize(bytes["i-other"].size(), '\0');
    add("i-same", "images/same-length.png", same);
    // The cover page comes from the loaded fixture and is not drawn here, so its content is picked
    // up for later comparison.
    for (const auto& [name, content] : entries) {
      if (name == "OPS/cover.xhtml") bytes["cover-page"] = content;
    }
    test::write_zip(path, entries);
  }
};

TEST(CandidateImages, RanksDeclaredNamedAndOtherImages) {
  CoverBook fixture;
  // These three checks establish that i-same is a readable, different picture of a.png's length.
  // Its absence from the expected list then comes down to the equal length, not to its 250 by 250
  // size.
  ASSERT_EQ(fixture.bytes["i-same"].size(), fixture.bytes["i-other"].size());
  ASSERT_NE(fixture.bytes["i-same"], fixture.bytes["i-other"]);
  ASSERT_TRUE(image_size(fixture.bytes["i-same"]).has_value());

  const std::vector<std::string> expected_ids = {
      "tiny-cover",  // declared cover: taken unopened, however small
      "cover-page",  // the metadata's later declaration, a page rather than an image
      "i-discover", "i-caps", "i-jacket",  // cover-named, in manifest order
      "i-other", "i-edge", "i-webp",       // the rest of a useful size, in manifest order
  };
  // A candidate with the length of an earlier one would be dropped, so eight ids must give eight
  // distinct lengths for the full list to be possible.
  std::set<std::size_t> lengths;
  for (const std::string& id : expected_ids) lengths.insert(fixture.bytes[id].size());
  ASSERT_EQ(lengths.size(), expected_ids.size()) << "the drawn images must differ in length";

  const std::vector<std::string> covers =
      test::stored_covers(fixture.path, MetadataParser::get_candidate_images(EpubBook(fixture.path)));
  // Has to be fatal, since the loop indexes covers by positions of expected_ids.
  ASSERT_EQ(covers.size(), expected_ids.size());
  for (std::size_t i = 0; i < expected_ids.size(); ++i) {
    // Comparing inside EXPECT_TRUE keeps raw image bytes out of the failure message.
    EXPECT_TRUE(covers[i] == fixture.bytes[expected_ids[i]]) << "position " << i << " should be " << expected_ids[i];
  }
  // parse_book must give the same covers in the same order as the direct call.
  EXPECT_EQ(test::stored_covers(fixture.path, MetadataParser::parse_book(fixture.path).covers), covers);
}

// A minimal book whose metadata block varies, for the cover id rules.
std::string package_with(const std::string& metadata) {
  // The item with an empty id is there so that looking up an empty cover id would visibly add its
  // image.
  return R"(<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>T</dc:title>)" +
         metadata + R"(</metadata>
  <manifest>
    <item id="" href="empty-id.png" media-type="image/png"/>
    <item id="img" href="pic.png" media-type="image/png"/>
    <item id="page" href="page.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine><itemref idref="page"/></spine>
</package>)";
}

struct CoverIdCase {
  // Also becomes the test's name suffix, so it must be unique and hold only letters, digits or
  // underscores.
  std::string name;
  std::string metadata;
  std::vector<std::string> expected;  // item ids
};

class CoverIdTest : public testing::TestWithParam<CoverIdCase> {};

TEST_P(CoverIdTest, LastCoverDeclarationDecides) {
  TempDir dir;
  // Both images are too small to be found as images: only the cover id can add them.
  const std::map<std::string, std::string> bytes = {
      {"", test::make_image(5, 5)}, {"img", test::make_image(20, 20)}, {"page", "<html><body>p</body></html>"}};
  // Manifest hrefs are relative to the package file's folder: pic.png in OPS/p.opf is stored as
  // OPS/pic.png.
  test::write_zip(dir / "b.epub", {{"mimetype", "application/epub+zip"},
                                   {"META-INF/container.xml",
                                    R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
                                    R"(<rootfiles><rootfile full-path="OPS/p.opf"/></rootfiles></container>)"},
                                   {"OPS/p.opf", package_with(GetParam().metadata)},
                                   {"OPS/empty-id.png", bytes.at("")},
                                   {"OPS/pic.png", bytes.at("img")},
                                   {"OPS/page.xhtml", bytes.at("page")}});
  std::vector<std::string> expected;
  // With at(), a mistyped expected id throws instead of silently comparing against an empty
  // string.
  for (const std::string& id : GetParam().expected) expected.push_back(bytes.at(id));
  EXPECT_EQ(test::stored_covers(dir / "b.epub", MetadataParser::get_candidate_images(EpubBook(dir / "b.epub"))),
            expected);
}

// The last declaration wins even when it names nothing: img followed by a cover meta without
// content gives no candidates. An element named cover supplies its text as the id only if it has
// no attributes, where the xmlns declaration does not count; adding id="c" turns the result from
// img to nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoverIdTest,
    testing::Values(
        CoverIdCase{"NoDeclaration", "", {}},
        CoverIdCase{"MetaNameCover", R"(<meta name="cover" content="img"/>)", {"img"}},
        CoverIdCase{"NameInAnyLetterCase", R"(<meta name="COVER" content="img"/>)", {"img"}},
        CoverIdCase{"NonImageItem", R"(<meta name="cover" content="page"/>)", {"page"}},
        CoverIdCase{"LaterDecides", R"(<meta name="cover" content="page"/><meta name="cover" content="img"/>)", {"img"}},
        CoverIdCase{"LaterWithoutContentClears", R"(<meta name="cover" content="img"/><meta name="cover"/>)", {}},
        CoverIdCase{"EmptyContentLooksNothingUp", R"(<meta name="cover" content=""/>)", {}},
        CoverIdCase{"UnknownId", R"(<meta name="cover" content="nothing"/>)", {}},
        CoverIdCase{"ElementNamedCover", R"(<x:Cover xmlns:x="urn:x">img</x:Cover>)", {"img"}},
        CoverIdCase{"ElementNamedCoverWithAttributes", R"(<x:cover xmlns:x="urn:x" id="c">img</x:cover>)", {}},
        CoverIdCase{"AnyElementWithNameAttribute", R"(<dc:description name="cover" content="img"/>)", {"img"}},
        CoverIdCase{"OtherAttributeEntriesChangeNothing",
                    R"(<meta name="cover" content="img"/><meta property="cover">page</meta>)", {"img"}}),
    [](const testing::TestParamInfo<CoverIdCase>& info) { return info.param.name; });

// The cover is declared in the metadata, has cover in its file name and is of useful size, yet may
// appear only once. It comes second in the manifest but first in the result, so the declaration
// outweighs manifest order.
TEST(CandidateImages, DeclaredCoverStandsOnceThoughThreeStagesFindIt) {
  TempDir dir;
  const std::string cover = test::make_image(400, 600, ".jpg");
  const std::string other = test::make_image(300, 300);
  test::write_zip(dir / "b.epub",
                  {{"mimetype", "application/epub+zip"},
                   {"META-INF/container.xml",
                    R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
                    R"(<rootfiles><rootfile full-path="p.opf"/></rootfiles></container>)"},
                   {"p.opf", R"(<package xmlns="http://www.idpf.org/2007/opf"><metadata>)"
                             R"(<meta name="cover" content="c"/></metadata><manifest>)"
                             R"(<item id="o" href="other.png" media-type="image/png"/>)"
                             R"(<item id="c" href="cover.jpg" media-type="image/jpeg" properties="cover-image"/>)"
                             R"(</manifest><spine/></package>)"},
                   {"other.png", other},
                   {"cover.jpg", cover}});
  // The parentheses around the expected vector keep the macro from splitting its braces at the
  // comma.
  EXPECT_EQ(test::stored_covers(dir / "b.epub", MetadataParser::get_candidate_images(EpubBook(dir / "b.epub"))),
            (std::vector<std::string>{cover, other}));
}

}  // namespace
}  // namespace owlore
