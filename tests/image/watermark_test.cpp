#include <gtest/gtest.h>

#include <thread>

#include "core/image/cover_generator.h"
#include "core/image/cover_geometry.h"
#include "tests/image/image_support.h"

namespace owlore {
namespace {

using test::decode;
using test::is_jpeg;
using test::make_image;

struct SizeCase {
  int w, h;          // input
  int out_w, out_h;  // after resizing
  int font_size, margin;
};

// The resize rule, font size and margin for the sizes people meet, including
// the ones where truncation of the floating-point product shows.
const SizeCase kSizeCases[] = {
    {3000, 2000, 1000, 666, 40, 32}, {1200, 1600, 750, 1000, 30, 24}, {1062, 500, 999, 470, 39, 31},
    {2000, 100, 1000, 50, 40, 32},   {1000, 1000, 1000, 1000, 40, 32}, {600, 900, 600, 900, 24, 19},
    {281, 500, 299, 533, 12, 9},     {200, 900, 300, 1350, 12, 9},    {100, 100, 300, 300, 12, 9},
    {1001, 1001, 1000, 1000, 40, 32}, {299, 299, 300, 300, 12, 9},    {150, 150, 300, 300, 12, 9},
    {291, 400, 299, 412, 12, 9},      {324, 500, 324, 500, 12, 9},    {325, 500, 325, 500, 13, 10},
};

TEST(WatermarkGeometry, SizeFontSizeAndMarginFollowTheTable) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(watermark_size(c.w, c.h), (ImageSize{c.out_w, c.out_h}));
    EXPECT_EQ(watermark_font_size(c.out_w), c.font_size);
    EXPECT_EQ(watermark_margin(c.font_size), c.margin);
  }
}

// The output of a white picture is checked where the dark box must and must
// not be: it reaches the right edge, and its bottom lies margin - 5 pixels
// above the image's bottom edge.
TEST(ApplyWatermark, ProducesJpegOfTheComputedSizeWithTheBoxInPlace) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::string input = make_image(c.w, c.h, {255, 255, 255}, ".jpg");
    const std::string output = CoverGenerator::apply_watermark(input);
    ASSERT_TRUE(is_jpeg(output));
    ASSERT_NE(output, input);
    const test::Decoded image = decode(output);
    ASSERT_EQ(image.width, c.out_w);
    ASSERT_EQ(image.height, c.out_h);
    ASSERT_EQ(image.bands, 3);

    const int box_bottom = c.out_h - c.margin + 5;  // the last row of the box
    const int x = c.out_w - 2;
    if (box_bottom - 1 >= 0 && box_bottom - 1 < c.out_h) {
      EXPECT_LT(image.at(x, box_bottom - 1).r, 150) << "inside the box";
    }
    if (box_bottom + 3 < c.out_h) {
      EXPECT_GT(image.at(x, box_bottom + 3).r, 200) << "below the box";
    }
    EXPECT_GT(image.at(2, 2).r, 240) << "far from the box";
  }
}

TEST(ApplyWatermark, StampTextIsLightOnTheDarkBox) {
  const test::Decoded image = decode(CoverGenerator::apply_watermark(make_image(1000, 1000, {0, 0, 0}, ".png")));
  // Black picture: the box adds nothing visible; every light pixel is text,
  // and the text lies in the lower right corner.
  int light = 0, min_x = image.width, min_y = image.height;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.at(x, y).g > 128) {
        ++light;
        min_x = std::min(min_x, x);
        min_y = std::min(min_y, y);
      }
    }
  }
  EXPECT_GT(light, 500);
  EXPECT_GT(min_x, 450);
  EXPECT_GT(min_y, 850);
}

TEST(ApplyWatermark, TransparentPictureKeepsItsColoursWithoutAlpha) {
  // Fully transparent red: dropping the alpha must show the red, not a
  // background colour it was flattened onto. Checked with and without resizing.
  for (int side : {400, 100, 1500}) {
    SCOPED_TRACE(side);
    const std::string input = make_image(side, side, {200, 10, 10, 0}, ".png");
    const test::Decoded image = decode(CoverGenerator::apply_watermark(input));
    const int expected = watermark_size(side, side).width;
    ASSERT_EQ(image.width, expected);
    ASSERT_EQ(image.bands, 3);
    for (auto [x, y] : {std::pair{5, 5}, std::pair{expected / 2, expected / 3}}) {
      const Rgba p = image.at(x, y);
      EXPECT_NEAR(p.r, 200, 12);
      EXPECT_NEAR(p.g, 10, 12);
      EXPECT_NEAR(p.b, 10, 12);
    }
  }
}

TEST(ApplyWatermark, ReadsTheCommonFormatsAndColourModels) {
  struct Case {
    const char* name;
    std::vector<double> fill;
    const char* suffix;
    int expected_grey;  // the red channel of a far pixel in the output
  };
  const Case cases[] = {
      {"jpeg", {90, 90, 90}, ".jpg", 90},
      {"png", {90, 90, 90}, ".png", 90},
      {"grey png", {90}, ".png", 90},
      {"grey + alpha png", {90, 128}, ".png", 90},
      {"16-bit png", {40000, 40000, 40000}, ".png", 156},
      {"gif", {90, 90, 90}, ".gif", 90},
      {"webp", {90, 90, 90}, ".webp", 90},
      {"tiff", {90, 90, 90}, ".tif", 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = make_image(500, 400, c.fill, c.suffix);
    const std::string output = CoverGenerator::apply_watermark(input);
    ASSERT_TRUE(is_jpeg(output));
    const test::Decoded image = decode(output);
    EXPECT_EQ(image.width, 500);
    EXPECT_EQ(image.height, 400);
    EXPECT_NEAR(image.at(10, 10).r, c.expected_grey, 8);
  }
}

TEST(ApplyWatermark, ConvertsCmykToRgbInsteadOfReadingInkAsAlpha) {
  // Magenta and yellow ink make red; read as RGBA the bands would give cyan.
  const test::Decoded image = decode(CoverGenerator::apply_watermark(test::make_cmyk_jpeg(400, 300, {0, 200, 200, 0})));
  ASSERT_EQ(image.bands, 3);
  const Rgba p = image.at(10, 10);
  EXPECT_GT(p.r, 200);
  EXPECT_LT(p.g, 130);
  EXPECT_LT(p.b, 130);
}

TEST(ApplyWatermark, ReturnsBytesItCannotUseUnchanged) {
  const std::string jpeg = make_image(400, 300, {10, 200, 10}, ".jpg");
  const std::string cases[] = {
      "",
      "not an image at all",
      std::string("\xFF\xD8\xFF\xE0 broken", 12),
      jpeg.substr(0, jpeg.size() / 2),  // truncated
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"400\"></svg>",
      std::string("BM") + std::string(60, '\0'),
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input.substr(0, 20));
    EXPECT_EQ(CoverGenerator::apply_watermark(input), input);
  }
}

TEST(ApplyWatermark, RefusesPicturesWhoseResultCannotBeAJpeg) {
  // 1000 by 1 would be enlarged to 300000 by 300, past JPEG's largest side.
  const std::string input = make_image(1000, 1, {50, 50, 50}, ".png");
  EXPECT_EQ(CoverGenerator::apply_watermark(input), input);
}

}  // namespace
}  // namespace owlore

namespace owlore {
namespace {

TEST(CoverGenerator, WorksFromSeveralThreadsAtOnce) {
  const std::string inputs[] = {
      test::make_gradient_jpeg(1500, 1000),
      make_image(200, 120, {30, 60, 90, 255}, ".png"),
      make_image(640, 480, {90, 60, 30}, ".webp"),
  };
  std::vector<std::string> results(6);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      results[i] = i % 2 == 0 ? CoverGenerator::apply_watermark(inputs[i / 2])
                              : CoverGenerator::generate_image_bytes("Thread " + std::to_string(i), "静かな家");
    });
  }
  for (std::thread& t : threads) t.join();
  const ImageSize expected[] = {{1000, 666}, {500, 300}, {640, 480}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(is_jpeg(results[i]));
    const test::Decoded image = decode(results[i]);
    const ImageSize size = i % 2 == 0 ? expected[i / 2] : ImageSize{600, 600};
    EXPECT_EQ(image.width, size.width);
    EXPECT_EQ(image.height, size.height);
  }
}

}  // namespace
}  // namespace owlore
