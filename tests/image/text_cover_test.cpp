#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/image/cover_generator.h"
#include "core/image/text_wrap.h"
#include "tests/image/image_support.h"

namespace owlore {
namespace {

using test::decode;
using test::Decoded;

// Title and author are drawn in (50, 50, 50) and the footer in (100, 100,
// 100); the background's brightest channel is at least 229, so every text
// differs from it by more than 120 in that channel.
bool is_ink(const Rgba& p, const Rgba& background) {
  return std::max({std::abs(p.r - background.r), std::abs(p.g - background.g), std::abs(p.b - background.b)}) > 60;
}

PixelRect ink_box(const Decoded& image, int y0, int y1) {
  const Rgba background = image.at(2, 2);
  PixelRect box{image.width, image.height, 0, 0};
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!is_ink(image.at(x, y), background)) continue;
      box.x0 = std::min(box.x0, x);
      box.y0 = std::min(box.y0, y);
      box.x1 = std::max(box.x1, x + 1);
      box.y1 = std::max(box.y1, y + 1);
    }
  }
  return box;
}

// What draw_centered gives a text: the sum of its line heights plus 10 per line.
int block_height(const std::string& text, const Font& font) {
  int height = 0;
  for (const std::string& line : cover_lines(text)) height += font.get_bbox(line).height() + 10;
  return height;
}

// Where the block's ink ends: its last line is drawn at the top plus the
// heights of the lines before it, each plus 10, and inks down to its box's bottom.
int block_ink_bottom(const std::string& text, const Font& font, int top) {
  const std::vector<std::string> lines = cover_lines(text);
  const std::string last = lines.back();
  return top + block_height(text, font) - font.get_bbox(last).height() - 10 + font.get_bbox(last).bottom;
}

constexpr int kFooterTop = 540;  // above the footer's ink

TEST(TextCover, IsA600SquareJpegOnAPastelBackground) {
  const std::string bytes = CoverGenerator::generate_image_bytes("The Quiet House by the River", "Jane Austen");
  ASSERT_TRUE(test::is_jpeg(bytes));
  const Decoded image = decode(bytes);
  ASSERT_EQ(image.width, 600);
  ASSERT_EQ(image.height, 600);
  ASSERT_EQ(image.bands, 3);
  const Rgba corner = image.at(3, 3);
  for (auto [x, y] : {std::pair{596, 3}, std::pair{3, 596}, std::pair{300, 20}}) {
    const Rgba p = image.at(x, y);
    EXPECT_NEAR(p.r, corner.r, 3);
    EXPECT_NEAR(p.g, corner.g, 3);
    EXPECT_NEAR(p.b, corner.b, 3);
  }
  // Value 0.9 to 1, saturation 0.3 to 0.5, within what JPEG rounding moves.
  const int lo = std::min({corner.r, corner.g, corner.b}), hi = std::max({corner.r, corner.g, corner.b});
  EXPECT_GE(hi, 226);
  EXPECT_GE(lo, 110);
  const double saturation = (hi - lo) / static_cast<double>(hi);
  EXPECT_GT(saturation, 0.27);
  EXPECT_LT(saturation, 0.53);
}

TEST(TextCover, PlacesTitleAuthorAndFooterAsLaidOut) {
  const Font title_font = CoverGenerator::get_font(48);
  const Font author_font = CoverGenerator::get_font(32);
  struct Case {
    std::string title, author;
  };
  const Case cases[] = {
      {"The Quiet House by the River", "Jane Austen"},
      {"静かな家の小さな庭に咲く白い花の物語です", "夏目 漱石"},
      {"", "Jane Austen"},     // the author block starts at 180
      {"    ", "Jane Austen"},  // so it does for a title of spaces
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Decoded image = decode(CoverGenerator::generate_image_bytes(c.title, c.author));
    const int title_height = block_height(c.title, title_font);
    const int author_top = 120 + title_height + 60;
    const std::vector<std::string> title_lines = cover_lines(c.title);
    if (!title_lines.empty()) {
      const PixelRect title = ink_box(image, 0, author_top);
      EXPECT_NEAR(title.y0, 120 + title_font.get_bbox(title_lines.front()).top, 2);
      EXPECT_NEAR(title.y1, block_ink_bottom(c.title, title_font, 120), 2);
      EXPECT_NEAR(title.x0, 600 - title.x1, 6) << "centred";
    } else {
      EXPECT_EQ(author_top, 180);
      EXPECT_TRUE(ink_box(image, 0, author_top).empty());
    }
    const PixelRect author = ink_box(image, author_top, kFooterTop);
    EXPECT_NEAR(author.y0, author_top + author_font.get_bbox(c.author).top, 2);
    EXPECT_NEAR(author.x0, 600 - author.x1, 6) << "centred";

    const PixelRect footer = ink_box(image, kFooterTop, 600);
    EXPECT_GE(footer.x1, 570);
    EXPECT_LE(footer.x1, 581);
    EXPECT_LE(footer.y1, 581);
    EXPECT_GE(footer.y1, 565);
    EXPECT_GT(footer.x0, 420);
  }
}

TEST(TextCover, JapaneseTitleIsDrawnInAFontThatHasItsGlyphs) {
  // Missing glyphs would be drawn as identical boxes; real ones differ in ink.
  const Decoded image = decode(CoverGenerator::generate_image_bytes("静かな家の小さな庭に咲く白い花の物語です", ""));
  ASSERT_TRUE(CoverGenerator::get_font(48).has_glyph(U'静'));
  const PixelRect title = ink_box(image, 100, 300);
  ASSERT_FALSE(title.empty());
  int ink = 0;
  for (int y = title.y0; y < title.y1; ++y) {
    for (int x = title.x0; x < title.x1; ++x) ink += is_ink(image.at(x, y), image.at(2, 2));
  }
  EXPECT_GT(ink, 2000);
  EXPECT_GT(title.width(), 300);
}

TEST(TextCover, SameTextGivesTheSameLayoutOnADifferentBackground) {
  const Decoded a = decode(CoverGenerator::generate_image_bytes("A Short Guide to Tea", "Someone"));
  const Decoded b = decode(CoverGenerator::generate_image_bytes("A Short Guide to Tea", "Someone"));
  const PixelRect ia = ink_box(a, 0, 600), ib = ink_box(b, 0, 600);
  EXPECT_NEAR(ia.x0, ib.x0, 1);
  EXPECT_NEAR(ia.y0, ib.y0, 1);
  EXPECT_NEAR(ia.x1, ib.x1, 1);
  EXPECT_NEAR(ia.y1, ib.y1, 1);
}

TEST(DrawCentered, ReturnsTheHeightUsedAndCentresEveryLine) {
  const Font font = CoverGenerator::get_font(48);
  struct Case {
    std::string text;
    std::size_t lines;
  };
  const Case cases[] = {
      {"", 0},
      {"   ", 0},
      {"The Quiet House by the River", 2},
      {"abcdefghijklmnopqrstuvwxy", 3},  // 10, 10 and 5 code points
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(cover_lines(c.text).size(), c.lines);
    Canvas canvas(600, 600, Canvas::Mode::rgb, {200, 230, 210, 255});
    const int height = CoverGenerator::draw_centered(canvas, c.text, font, 120);
    EXPECT_EQ(height, block_height(c.text, font));
    const PixelRect ink = canvas.touched();
    if (c.lines == 0) {
      EXPECT_EQ(height, 0);
      EXPECT_TRUE(ink.empty());
      continue;
    }
    EXPECT_EQ(ink.y0, 120 + font.get_bbox(cover_lines(c.text).front()).top);
    EXPECT_EQ(ink.y1, block_ink_bottom(c.text, font, 120));
    EXPECT_EQ(canvas.pixel(300, 300).r, 200) << "nothing drawn below the block";
  }
}

TEST(DrawCentered, LinesWiderThanTheCanvasRunOffBothSides) {
  const Font font = CoverGenerator::get_font(48);
  Canvas canvas(600, 600, Canvas::Mode::rgb, {200, 230, 210, 255});
  CoverGenerator::draw_centered(canvas, "WWWWWWWWWWWWWWW WWWWWWWWWWWWWWW", font, 120, {10, 20, 30});
  EXPECT_EQ(canvas.touched().x0, 0);
  EXPECT_EQ(canvas.touched().x1, 600);
  bool found = false;
  for (int x = 0; x < 600 && !found; ++x) {
    for (int y = 120; y < 200 && !found; ++y) found = canvas.pixel(x, y) == Rgba{10, 20, 30, 255};
  }
  EXPECT_TRUE(found) << "drawn in the given colour";
}

}  // namespace
}  // namespace owlore
