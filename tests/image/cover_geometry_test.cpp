#include <gtest/gtest.h>

#include <algorithm>

#include "core/image/cover_generator.h"
#include "core/image/cover_geometry.h"
#include "core/image/lanczos.h"

namespace owlore {
namespace {

TEST(PastelColor, ConvertsHsvBySector) {
  struct Case {
    double u1, u2, u3;
    Rgb rgb;
  };
  const Case cases[] = {
      // h 0, s 0.3, v 0.9: (v, t, p) with t = p = 0.63.
      {0.0, 0.0, 0.0, {229, 160, 160}},
      // One case per sector, s 0.4, v 0.95, f 0.5: p 0.57, q = t 0.76.
      {1.0 / 12, 0.5, 0.5, {242, 193, 145}},
      {3.0 / 12, 0.5, 0.5, {193, 242, 145}},
      {5.0 / 12, 0.5, 0.5, {145, 242, 193}},
      {7.0 / 12, 0.5, 0.5, {145, 193, 242}},
      {9.0 / 12, 0.5, 0.5, {193, 145, 242}},
      {11.0 / 12, 0.5, 0.5, {242, 145, 193}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.u1);
    EXPECT_EQ(pastel_color(c.u1, c.u2, c.u3), c.rgb);
  }
}

TEST(PastelColor, RandomColoursStayPastelAndVary) {
  int distinct_reds = 0, last_red = -1;
  for (int i = 0; i < 2000; ++i) {
    const Rgb c = CoverGenerator::get_random_pastel_color();
    const int lo = std::min({c.r, c.g, c.b}), hi = std::max({c.r, c.g, c.b});
    ASSERT_GE(lo, 114);
    ASSERT_LE(hi, 254);
    ASSERT_GE(hi, 229);
    if (c.r != last_red) ++distinct_reds;
    last_red = c.r;
  }
  EXPECT_GT(distinct_reds, 1000);
}

std::vector<std::uint8_t> row_of(std::initializer_list<int> values) {
  return std::vector<std::uint8_t>(values.begin(), values.end());
}

TEST(LanczosResize, KeepsFlatAreasAndTheSameSize) {
  std::vector<std::uint8_t> flat(7 * 5 * 4, 77);
  EXPECT_EQ(lanczos_resize(flat, 7, 5, 4, 23, 16), std::vector<std::uint8_t>(23 * 16 * 4, 77));
  const auto ramp = row_of({0, 40, 80, 120, 160, 200, 240, 10, 90});
  EXPECT_EQ(lanczos_resize(ramp, 9, 1, 1, 9, 1), ramp);
}

TEST(LanczosResize, EnlargingAnEdgeRingsAsLanczosDoes) {
  // A step from 50 to 200 enlarged three times: the Lanczos kernel's negative
  // lobes undershoot before the edge and overshoot after it, and the step's
  // middle lands between the two sides.
  const auto step = row_of({50, 50, 50, 50, 200, 200, 200, 200});
  const auto out = lanczos_resize(step, 8, 1, 1, 24, 1);
  ASSERT_EQ(out.size(), 24u);
  EXPECT_EQ(out.front(), 50);
  EXPECT_EQ(out.back(), 200);
  EXPECT_LT(*std::min_element(out.begin(), out.end()), 50);
  EXPECT_GT(*std::max_element(out.begin(), out.end()), 200);
  EXPECT_GT(out[11], 60);
  EXPECT_LT(out[11], 140);
  EXPECT_GT(out[12], 110);
  EXPECT_LT(out[12], 190);
}

TEST(LanczosResize, ReducingFilters) {
  // Alternating columns average out instead of picking every other one.
  std::vector<std::uint8_t> stripes;
  for (int i = 0; i < 40; ++i) stripes.push_back(i % 2 ? 255 : 0);
  const auto out = lanczos_resize(stripes, 40, 1, 1, 10, 1);
  for (int i = 2; i < 8; ++i) EXPECT_NEAR(out[i], 128, 6) << i;
}

}  // namespace
}  // namespace owlore
