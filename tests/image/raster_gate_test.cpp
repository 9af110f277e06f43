// Only raster pictures reach libvips' decoders: documents and formats that
// other loaders of libvips would take (PDF through poppler, SVG through
// librsvg, ImageMagick's many formats) are refused before any decoding.
#include <glib.h>
#include <gtest/gtest.h>

#include "core/image/cover_generator.h"
#include "core/image/svg_raster.h"
#include "core/image/vips_support.h"
#include "tests/image/image_support.h"

namespace owlore {
namespace {

// A one-page PDF, which libvips' PDF loader draws.
const std::string kPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 400 300]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

std::string svg_of(const std::string& inside) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"300\" "
         "height=\"450\">" + inside + "</svg>";
}

TEST(LoadRaster, DecodesTheRasterFormatsOfCovers) {
  for (const char* suffix : {".jpg", ".png", ".gif", ".webp", ".tif"}) {
    SCOPED_TRACE(suffix);
    const std::string bytes = test::make_image(40, 30, {90, 90, 90}, suffix);
    const VipsImagePtr image = load_raster(bytes);
    EXPECT_EQ(image->Xsize, 40);
    EXPECT_EQ(image->Ysize, 30);
  }
}

TEST(LoadRaster, RefusesWhatOtherLoadersWouldDecode) {
  ensure_vips_started();
  const std::string svg = svg_of("<rect width=\"300\" height=\"450\" fill=\"#c03020\"/>");
  for (const std::string& bytes : {kPdf, svg}) {
    SCOPED_TRACE(bytes.substr(0, 12));
    // libvips itself would open these...
    VipsImagePtr opened(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
    EXPECT_TRUE(opened != nullptr);
    // ...the covers' loader does not, and apply_watermark hands them back as they came.
    EXPECT_THROW(load_raster(bytes), ImageError);
    EXPECT_EQ(CoverGenerator::apply_watermark(bytes), bytes);
  }
  for (const std::string& bytes : {std::string(), std::string("not an image at all"), std::string("P6\n4 4\n255\n") + std::string(48, '\x7f')}) {
    EXPECT_THROW(load_raster(bytes), ImageError);
  }
  vips_error_clear();
}

// A drawing that shows one plain colour falls back on the first picture it
// embeds; a "picture" that is itself a document is no cover.
TEST(SvgRaster, AnEmbeddedPictureThatIsNoRasterIsNotUsed) {
  auto embedding = [](const std::string& bytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    const std::string url = std::string("data:image/png;base64,") + encoded;
    g_free(encoded);
    return svg_of("<image width=\"300\" height=\"450\" xlink:href=\"" + url + "\"/>");
  };
  const std::string red_drawing = svg_of("<rect width=\"300\" height=\"450\" fill=\"#c03020\"/>");
  EXPECT_FALSE(rasterise_svg(embedding(red_drawing)).has_value());
  // A real picture in the same place still serves.
  const std::optional<std::string> picture = rasterise_svg(embedding(test::make_image(300, 450, {200, 10, 10}, ".png")));
  ASSERT_TRUE(picture.has_value());
  EXPECT_TRUE(test::is_jpeg(*picture));
}

}  // namespace
}  // namespace owlore
