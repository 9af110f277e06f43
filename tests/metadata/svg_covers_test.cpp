// SVG cover candidates: drawn into JPEGs from the SVG's own bytes only.
#include <glib.h>
#include <gtest/gtest.h>

#include "core/api/book_session.h"
#include "core/api/export_job.h"
#include "core/image/svg_raster.h"
#include "core/image/image_header.h"
#include "core/metadata/metadata_parser.h"
#include "tests/metadata/epub_fixture.h"

namespace owlore {
namespace {

using test::TempDir;

bool is_jpeg(const std::string& bytes) { return bytes.starts_with("\xFF\xD8\xFF"); }

std::string data_url(const std::string& bytes, const char* type) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string url = std::string("data:") + type + ";base64," + encoded;
  g_free(encoded);
  return url;
}

std::string svg(const std::string& inside) {
  return "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"300\" height=\"450\" viewBox=\"0 0 300 450\">" +
         inside + "</svg>";
}

// What Standard Ebooks ship: a picture embedded in the SVG, a title drawn over it.
std::string svg_wrapping_jpeg() {
  return svg("<image width=\"300\" height=\"450\" xlink:href=\"" + data_url(test::make_image(300, 450, ".jpg"), "image/jpeg") +
             "\"/><rect x=\"20\" y=\"300\" width=\"260\" height=\"100\" fill=\"#c03020\"/>");
}

// Pictures only by reference: to a file beside it in the book, to a file
// elsewhere on the disk (which exists), and to the network.
std::string svg_with_external_references(const std::filesystem::path& existing_picture) {
  return svg("<image width=\"150\" height=\"450\" xlink:href=\"images/cover.jpg\"/>"
             "<image width=\"150\" height=\"450\" xlink:href=\"file://" + existing_picture.string() + "\"/>"
             "<image width=\"150\" height=\"450\" xlink:href=\"" + existing_picture.string() + "\"/>"
             "<image width=\"150\" height=\"450\" xlink:href=\"http://127.0.0.1:9/cover.png\"/>");
}

// A picture that covers half the drawing where it is placed, so that a
// reference that was followed would show in the result.
std::string half_picture() { return test::make_image(150, 450, ".png"); }

TEST(SvgRaster, DrawsTheSvgOrItsEmbeddedPictureAtItsOwnSize) {
  const struct {
    const char* name;
    std::string svg;
  } cases[] = {
      {"vector drawing", svg("<rect width=\"300\" height=\"450\" fill=\"#fff\"/><circle cx=\"150\" cy=\"200\" "
                             "r=\"90\" fill=\"#2040c0\"/>")},
      {"picture with a title over it", svg_wrapping_jpeg()},
      // All one colour when drawn; the embedded picture itself serves.
      {"embedded picture only", svg("<image width=\"300\" height=\"450\" xlink:href=\"" +
                                    data_url(test::make_image(300, 450, ".png"), "image/png") + "\"/>")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(is_svg(c.svg)) << c.name;
    const std::optional<std::string> jpeg = rasterise_svg(c.svg);
    ASSERT_TRUE(jpeg.has_value()) << c.name;
    EXPECT_TRUE(is_jpeg(*jpeg)) << c.name;
    const std::optional<ImageSize> size = image_size(*jpeg);
    ASSERT_TRUE(size.has_value()) << c.name;
    EXPECT_EQ(size->width, 300) << c.name;
    EXPECT_EQ(size->height, 450) << c.name;
  }
}

TEST(SvgRaster, FollowsNoReferenceOutsideTheSvg) {
  TempDir dir;
  test::write_bytes(dir / "elsewhere.png", half_picture());
  EXPECT_FALSE(rasterise_svg(svg_with_external_references(dir / "elsewhere.png")).has_value());
  for (const std::string& bad : {std::string("<svg"), std::string("not an svg"), svg("<rect")}) {
    EXPECT_FALSE(rasterise_svg(bad).has_value()) << bad;
  }
  EXPECT_FALSE(is_svg(test::make_image(20, 20, ".png")));
}

TEST(SvgRaster, AHugeDeclaredSizeIsDrawnSmaller) {
  const std::string huge = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40000\" height=\"60000\">"
                           "<rect width=\"20000\" height=\"60000\" fill=\"#123456\"/></svg>";
  const std::optional<std::string> jpeg = rasterise_svg(huge);
  ASSERT_TRUE(jpeg.has_value());
  const std::optional<ImageSize> size = image_size(*jpeg);
  ASSERT_TRUE(size.has_value());
  EXPECT_LE(static_cast<double>(size->width) * size->height, 2400.0 * 3600.0 * 1.01);
  EXPECT_NEAR(static_cast<double>(size->width) / size->height, 40000.0 / 60000.0, 0.01);
}

// A book with an SVG declared as its cover and an SVG among its images.
struct SvgBook {
  TempDir dir;
  std::filesystem::path path = dir / "svg.epub";

  SvgBook(const std::string& declared_cover, const std::string& other_svg) {
    test::ZipEntries entries;
    test::set_entry(entries, "mimetype", "application/epub+zip");
    test::set_entry(entries, "META-INF/container.xml",
                    "<?xml version=\"1.0\"?><container version=\"1.0\" "
                    "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                    "full-path=\"OPS/package.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
                    "</container>");
    test::set_entry(entries, "OPS/package.opf",
                    "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                    "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>SVG</dc:title></metadata>"
                    "<manifest><item id=\"cover\" href=\"images/cover.svg\" media-type=\"image/svg+xml\" "
                    "properties=\"cover-image\"/><item id=\"other\" href=\"images/other.svg\" "
                    "media-type=\"image/svg+xml\"/><item id=\"pic\" href=\"images/cover.jpg\" "
                    "media-type=\"image/jpeg\"/><item id=\"t\" href=\"t.xhtml\" "
                    "media-type=\"application/xhtml+xml\"/></manifest><spine><itemref idref=\"t\"/></spine>"
                    "</package>");
    test::set_entry(entries, "OPS/t.xhtml",
                    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Text.</p></body></html>");
    test::set_entry(entries, "OPS/images/cover.svg", declared_cover);
    test::set_entry(entries, "OPS/images/other.svg", other_svg);
    test::set_entry(entries, "OPS/images/cover.jpg", test::make_image(200, 300, ".jpg"));
    test::write_zip(path, entries);
  }
};

TEST(SvgCovers, CandidatesAreShownAsDrawnJpegs) {
  SvgBook book(svg_wrapping_jpeg(), svg("<circle cx=\"150\" cy=\"200\" r=\"90\" fill=\"#2040c0\"/>"));
  const ParsedBook parsed = MetadataParser::parse_book(book.path);
  // The declared cover, the cover-named JPEG, then the other SVG, whose
  // declared size is big enough to count.
  ASSERT_EQ(parsed.covers.size(), 3u);
  EXPECT_EQ(parsed.covers[2].entry, "OPS/images/other.svg");
  const std::vector<std::string> pictures = test::cover_pictures(book.path, parsed.covers);
  for (const std::string& picture : pictures) EXPECT_TRUE(is_jpeg(picture));
  const std::optional<ImageSize> first = image_size(pictures[0]);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->width, 300);
  EXPECT_EQ(first->height, 450);
}

TEST(SvgCovers, AnSvgThatCannotBeDrawnIsPassedOverWhenShown) {
  TempDir elsewhere;
  test::write_bytes(elsewhere / "elsewhere.png", half_picture());
  const std::string external = svg_with_external_references(elsewhere / "elsewhere.png");
  SvgBook book(external, external + "<!-- another length -->");
  const ParsedBook parsed = MetadataParser::parse_book(book.path);
  // Nothing is drawn at open: both SVGs are candidates by their declared
  // size, and only showing them finds that they hold no picture.
  ASSERT_EQ(parsed.covers.size(), 3u);
  EXPECT_EQ(test::stored_covers(book.path, parsed.covers)[0], external);
  const std::vector<std::string> pictures = test::cover_pictures(book.path, parsed.covers);
  EXPECT_EQ(pictures[0], "");
  EXPECT_EQ(pictures[2], "");
  const std::optional<CandidatePicture> first = first_candidate_picture(book.path, parsed.covers);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->index, 1u);
  EXPECT_TRUE(is_jpeg(first->bytes));
  const std::optional<ImageSize> picture = image_size(first->bytes);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 200);
}

}  // namespace
}  // namespace owlore
