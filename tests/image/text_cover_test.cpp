#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/image/cover_generator.h"
#include "core/image/icu_support.h"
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
      {"ألف ليلة وليلة", "نجيب محفوظ"},
      {"סיפור פשוט", "ש״י עגנון"},
      {"गोदान", "मुंशी प्रेमचंद"},
      {"สี่แผ่นดิน", "คึกฤทธิ์ ปราโมช"},
      {"", "Jane Austen"},     // the author block starts at 180
      {"    ", "Jane Austen"},  // so it does for a title of spaces
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Decoded image = decode(CoverGenerator::generate_image_bytes(c.title, c.author));
    const int title_height = block_height(c.title, title_font);
    const int author_top = 120 + title_height + 60;
    const std::vector<std::string> title_lines = cover_lines(c.title);
    const int author_ink_top = author_top + author_font.get_bbox(c.author).top;
    // Marks above the line box (Thai tone marks) ink above the author's top,
    // so the two blocks are told apart halfway between their inks.
    const int title_ink_bottom = title_lines.empty() ? 120 : block_ink_bottom(c.title, title_font, 120);
    const int split = (title_ink_bottom + author_ink_top) / 2;
    if (!title_lines.empty()) {
      const PixelRect title = ink_box(image, 0, split);
      EXPECT_NEAR(title.y0, 120 + title_font.get_bbox(title_lines.front()).top, 2);
      EXPECT_NEAR(title.y1, title_ink_bottom, 2);
      EXPECT_NEAR(title.x0, 600 - title.x1, 6) << "centred";
    } else {
      EXPECT_EQ(author_top, 180);
      EXPECT_TRUE(ink_box(image, 0, author_top).empty());
    }
    const PixelRect author = ink_box(image, split, kFooterTop);
    EXPECT_NEAR(author.y0, author_ink_top, 2);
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

// A line of an Arabic title that opens with a Latin word is still laid out
// from the right, the Latin word at its right end, because the direction is
// the whole title's and not the line's own.
TEST(DrawCentered, EveryLineTakesTheDirectionOfTheWholeText) {
  const Font font = CoverGenerator::get_font(48);
  const std::string text = "دليل المستخدم iPhone الجديد";
  const std::vector<std::string> lines = cover_lines(text);
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[1].rfind("iPhone", 0), 0u);
  // The block as it would be drawn with the second line in a given direction.
  auto drawn = [&](TextDirection second) {
    Canvas canvas(600, 600, Canvas::Mode::rgb, {200, 230, 210, 255});
    int y = 120;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const TextDirection direction = i == 0 ? TextDirection::right_to_left : second;
      const TextBox box = font.get_bbox(lines[i], direction);
      font.draw_text(canvas, (600 - box.width()) / 2.0, y, lines[i], {50, 50, 50, 255}, TextAnchor::left_ascender,
                     direction);
      y += box.height() + 10;
    }
    return std::vector<std::uint8_t>(canvas.data(), canvas.data() + canvas.size_bytes());
  };
  Canvas block(600, 600, Canvas::Mode::rgb, {200, 230, 210, 255});
  CoverGenerator::draw_centered(block, text, font, 120);
  const std::vector<std::uint8_t> pixels(block.data(), block.data() + block.size_bytes());
  EXPECT_TRUE(pixels == drawn(TextDirection::right_to_left));
  EXPECT_FALSE(pixels == drawn(TextDirection::left_to_right));
}

struct ScriptCase {
  const char* name;
  std::string title, author;
  bool right_to_left;
  bool own_face;  // drawn in the cover font's own face, as covers always were
};

const ScriptCase kScriptCases[] = {
    {"arabic", "ألف ليلة وليلة", "نجيب محفوظ", true, false},
    {"hebrew", "סיפור פשוט", "ש״י עגנון", true, false},
    {"devanagari", "गोदान", "मुंशी प्रेमचंद", false, false},
    {"thai", "สี่แผ่นดิน", "คึกฤทธิ์ ปราโมช", false, false},
    {"japanese", "静かな家の小さな庭に咲く白い花の物語です", "夏目 漱石", false, true},
    {"latin", "The Quiet House by the River", "Jane Austen", false, true},
};

// Every line of every block is shaped into real glyphs (no face's missing-glyph
// box, glyph 0), in one face, and in its direction: the line's first character
// is drawn at its left end, or at its right end in Arabic and Hebrew. Latin and
// Japanese stay in the cover font's own face; the other scripts are drawn in
// a face that has them.
TEST(TextCoverScripts, EveryLineIsShapedWithRealGlyphsInItsDirection) {
  const Font fonts[] = {CoverGenerator::get_font(48), CoverGenerator::get_font(32)};
  for (const ScriptCase& c : kScriptCases) {
    for (int block = 0; block < 2; ++block) {
      const std::string& text = block == 0 ? c.title : c.author;
      const Font& font = fonts[block];
      const TextDirection direction = paragraph_direction(decode_code_points(text));
      EXPECT_EQ(direction == TextDirection::right_to_left, c.right_to_left) << c.name;
      for (const std::string& line : cover_lines(text)) {
        SCOPED_TRACE(std::string(c.name) + ": " + line);
        const ShapedLine shaped = font.shape(line, direction);
        ASSERT_EQ(shaped.runs.size(), 1u);
        const GlyphRun& run = shaped.runs.front();
        EXPECT_EQ(run.right_to_left, c.right_to_left);
        EXPECT_EQ(run.face == 0, c.own_face) << run.file.path;
        ASSERT_FALSE(run.glyphs.empty());
        for (const ShapedGlyph& g : run.glyphs) EXPECT_NE(g.id, 0u) << "missing glyph in " << run.file.path;
        // The glyph farthest along the reading direction's start.
        auto first_drawn = c.right_to_left
                               ? std::max_element(run.glyphs.begin(), run.glyphs.end(),
                                                  [](const auto& a, const auto& b) { return a.x < b.x; })
                               : std::min_element(run.glyphs.begin(), run.glyphs.end(),
                                                  [](const auto& a, const auto& b) { return a.x < b.x; });
        EXPECT_EQ(first_drawn->cluster, 0u);
        EXPECT_GT(shaped.advance, 0);
      }
    }
  }
}

// Shaping, not just the right font: Arabic letters take their joined forms,
// a Devanagari conjunct is one or two glyphs rather than three, and a Thai
// tone mark above a vowel sign sits higher than one above a bare consonant.
TEST(TextCoverScripts, ComplexScriptsAreShapedNotJustMapped) {
  const Font font = CoverGenerator::get_font(48);
  auto glyphs = [&](const char* text) {
    const ShapedLine line = font.shape(text);
    std::vector<ShapedGlyph> all;
    for (const GlyphRun& run : line.runs) all.insert(all.end(), run.glyphs.begin(), run.glyphs.end());
    return all;
  };
  // Lam alone, and lam at the start of "layla": its initial form.
  const auto lam = glyphs("ل");
  const auto layla = glyphs("ليلة");
  ASSERT_EQ(lam.size(), 1u);
  const auto initial = std::find_if(layla.begin(), layla.end(), [](const auto& g) { return g.cluster == 0; });
  ASSERT_NE(initial, layla.end());
  EXPECT_NE(initial->id, lam.front().id);

  EXPECT_LT(glyphs("प्र").size(), 3u);

  const auto low = glyphs("ส่");   // tone mark over the consonant
  const auto high = glyphs("สี่");  // over the vowel sign sara ii
  ASSERT_GE(low.size(), 2u);
  ASSERT_GE(high.size(), 3u);
  const ShapedGlyph& low_mark = low.back();
  const ShapedGlyph& high_mark = high.back();
  EXPECT_TRUE(high_mark.y > low_mark.y || high_mark.id != low_mark.id) << "the tone mark is stacked";
}

// The covers themselves, saved in tests/image/artifacts for a person to look at.
TEST(TextCoverScripts, CoversAreDrawnAndSavedForALook) {
  for (const ScriptCase& c : kScriptCases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = CoverGenerator::generate_image_bytes(c.title, c.author);
    test::save_artifact(bytes, std::string("text-cover-") + c.name);
    const Decoded image = decode(bytes);
    const PixelRect ink = ink_box(image, 100, kFooterTop);
    ASSERT_FALSE(ink.empty());
    EXPECT_GT(ink.width(), 100);
    EXPECT_NEAR(ink.x0, 600 - ink.x1, 8) << "centred";
  }
}

}  // namespace
}  // namespace owlore
