/*
 * Checks how cover fonts are chosen, measured and drawn, and how the canvas clips and blends. The
 * fonts are those installed on the machine, so a Japanese one must be present. The drawing tests
 * put text or boxes on a fresh canvas and read back touched(), the rectangle that was drawn on,
 * whose x1 and y1 lie one past the last pixel. Text is then judged by comparing that rectangle
 * with the box from get_bbox.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/image/cover_generator.h"
#include "core/image/font_choice.h"
#include "core/system/temp_file.h"

namespace owlore {
namespace {

TEST(GetFont, LoadsAJapaneseCapableFaceAtTheAskedSize) {
  for (int size : {12, 20, 48}) {
    const Font font = CoverGenerator::get_font(size);
    EXPECT_EQ(font.size(), size);
    EXPECT_TRUE(font.has_glyph(U'静')) << font.path();
    EXPECT_TRUE(font.has_glyph(U'A')) << font.path();
  }
}

TEST(ChooseFont, SkipsMissingAndUnusableFilesThenFallsBackToTheDefaultSize) {
  TempFile junk(std::string(".ttc"));
  std::ofstream(junk.path()) << "this is not a font";
  const std::vector<FontFile> files = cover_font_files();
  ASSERT_GE(files.size(), 3u) << "fontconfig found no Japanese font";
  const FontFile real = files[2];

  // The usable file comes last, so getting its path back shows that the missing file and the junk
  // file were both passed over.
  const Font chosen = choose_font({{"/nonexistent/font.ttc", 0}, {junk.path().string(), 0}, real}, 33);
  EXPECT_EQ(chosen.path(), real.path);
  EXPECT_EQ(chosen.size(), 33);

  // Nothing loads: the default font at its own size, whatever was asked for.
  for (int size : {12, 48}) {
    const Font fallback = choose_font({{"/nonexistent/font.ttc", 0}, {junk.path().string(), 0}}, size);
    EXPECT_EQ(fallback.size(), kDefaultFontSize);
    EXPECT_TRUE(fallback.has_glyph(U'A'));
  }
}

TEST(Font, RejectsWhatItCannotUse) {
  TempFile junk(std::string(".ttf"));
  std::ofstream(junk.path()) << "garbage";
  EXPECT_THROW(Font(junk.path().string(), 0, 20), FontError);
  EXPECT_THROW(Font("/nonexistent/font.ttf", 0, 20), FontError);
  const FontFile real = cover_font_files().back();
  // The file is a real font here, so only the changed argument can cause the error: a size of 0,
  // then 999 in second place.
  EXPECT_THROW(Font(real.path, 0, 0), FontError);
  EXPECT_THROW(Font(real.path, 999, 20), FontError);
}

TEST(Font, BoxMatchesTheInkDrawnWithTheDefaultAnchor) {
  const Font font = CoverGenerator::get_font(40);
  for (const char* text : {"Audiobook by OwLore", "静かな家", "gj", "-"}) {
    SCOPED_TRACE(text);
    const TextBox box = font.get_bbox(text);
    Canvas canvas(600, 200, Canvas::Mode::rgb, {255, 255, 255, 255});
    font.draw_text(canvas, 100, 50, text, {0, 0, 0, 255});
    const PixelRect ink = canvas.touched();
    EXPECT_EQ(ink.y0, 50 + box.top);
    EXPECT_EQ(ink.y1, 50 + box.bottom);
    // Sideways the box only has to contain the ink, because it measures the advance, which counts
    // blank space too. One pixel is allowed at the right edge.
    EXPECT_GE(ink.x0, 100 + box.left);
    EXPECT_LE(ink.x1, 100 + box.right + 1);
    EXPECT_GT(box.width(), 0);
    EXPECT_GT(box.height(), 0);
  }
  // Spaces have width but no ink.
  const TextBox spaces = font.get_bbox("   ");
  EXPECT_GT(spaces.width(), 0);
  EXPECT_EQ(spaces.height(), 0);
  EXPECT_EQ(font.get_bbox("").width(), 0);
}

TEST(Font, RightDescenderAnchorEndsTheAdvanceOnTheDescenderLine) {
  const Font font = CoverGenerator::get_font(20);
  const TextBox box = font.get_bbox("OwLore Audio");
  Canvas anchored(600, 600, Canvas::Mode::rgb, {255, 255, 255, 255});
  font.draw_text(anchored, 580, 580, "OwLore Audio", {0, 0, 0, 255}, TextAnchor::right_descender);
  // The same text with the default anchor at the equivalent point.
  Canvas plain(600, 600, Canvas::Mode::rgb, {255, 255, 255, 255});
  // The anchored text ends at x 580 with its descender line at y 580. The default anchor is the
  // left end at the ascender, so the text's width and its full height are taken off: an ascender
  // of 18 and a descender of 5 would give y 557.
  font.draw_text(plain, 580 - box.right, 580 - font.descender() - font.ascender(), "OwLore Audio", {0, 0, 0, 255});
  const PixelRect a = anchored.touched(), p = plain.touched();
  EXPECT_EQ(a.y0, p.y0);
  EXPECT_EQ(a.y1, p.y1);
  EXPECT_NEAR(a.x0, p.x0, 1);
  EXPECT_NEAR(a.x1, p.x1, 1);
  EXPECT_LE(a.x1, 581);
  // No letter here hangs below the baseline, which lies at 580 less the descender; the spare pixel
  // is for round letters that dip under it.
  EXPECT_LE(a.y1, 580 - font.descender() + 1);
}

TEST(Font, DrawingIsClippedToTheCanvas) {
  const Font font = CoverGenerator::get_font(48);
  Canvas canvas(50, 30, Canvas::Mode::rgba, {255, 255, 255, 0});
  font.draw_text(canvas, -500.25, -20, "A title far wider than the canvas itself", {0, 0, 0, 255});
  font.draw_text(canvas, 40.5, 25, "静かな家", {0, 0, 0, 255});
  const PixelRect ink = canvas.touched();
  EXPECT_FALSE(ink.empty());
  EXPECT_GE(ink.x0, 0);
  EXPECT_LE(ink.x1, 50);
  EXPECT_GE(ink.y0, 0);
  EXPECT_LE(ink.y1, 30);
}

TEST(Canvas, RectangleCoversBothCornersClippedAndBlends) {
  Canvas layer(10, 10, Canvas::Mode::rgba, {255, 255, 255, 0});
  // The right side is cut from 20 to the last column, 9. Both corners are filled, so rows 6 to 8
  // give a touched y1 of 9.
  layer.fill_rectangle(4, 6, 20, 8, {0, 0, 0, 160});
  EXPECT_EQ(layer.pixel(4, 6), (Rgba{0, 0, 0, 160}));
  EXPECT_EQ(layer.pixel(9, 8), (Rgba{0, 0, 0, 160}));
  EXPECT_EQ(layer.pixel(3, 6).a, 0);
  EXPECT_EQ(layer.pixel(4, 9).a, 0);
  EXPECT_EQ(layer.touched().x0, 4);
  EXPECT_EQ(layer.touched().x1, 10);
  EXPECT_EQ(layer.touched().y1, 9);
  // Opaque white over the translucent box: white, opaque.
  layer.blend(5, 7, {255, 255, 255, 255}, 255);
  EXPECT_EQ(layer.pixel(5, 7), (Rgba{255, 255, 255, 255}));
  // Half-covered translucent white over it: lighter grey, more opaque.
  layer.blend(6, 7, {255, 255, 255, 230}, 128);
  // Coverage 128 cuts alpha 230 to about 115. Laid over alpha 160 that gives about 203, and a grey
  // near 145, inside the bounds below.
  const Rgba mixed = layer.pixel(6, 7);
  EXPECT_GT(mixed.r, 100);
  EXPECT_LT(mixed.r, 200);
  EXPECT_GT(mixed.a, 160);

  Canvas rgb(4, 4, Canvas::Mode::rgb, {200, 100, 0, 255});
  rgb.fill_rectangle(-3, -3, 1, 1, {0, 0, 0, 255});
  EXPECT_EQ(rgb.pixel(1, 1), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(rgb.pixel(2, 2), (Rgba{200, 100, 0, 255}));
}

}  // namespace
}  // namespace owlore
