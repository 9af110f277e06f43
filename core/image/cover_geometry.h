// The numbers that place things on covers: the watermark's resize rule, font
// size and margin, and the pastel background colour. Pure functions; any thread.
#pragma once

#include "core/image/canvas.h"

namespace owlore {

// A longer side above this is reduced to it; a shorter side below kMinCoverSide
// is enlarged to it. Only one of the two rules applies to an image.
inline constexpr int kMaxCoverSide = 1000;
inline constexpr int kMinCoverSide = 300;

struct ImageSize {
  long long width = 0;
  long long height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The size an image of w by h is brought to before it is stamped. Both sides
// are multiplied by one scale in double precision and truncated, so a side
// may come out one short of the limit (1062 by 500 becomes 999 by 470).
ImageSize watermark_size(long long w, long long h);

// The larger of 12 and width / 25; the margin is that times 0.8, truncated.
int watermark_font_size(long long width);
int watermark_margin(int font_size);

// The standard six-sector HSV-to-RGB conversion; each fraction times 255, truncated.
Rgb hsv_to_rgb(double h, double s, double v);

// The pastel colour for three draws u1, u2, u3 from [0, 1): hue u1,
// saturation 0.3 + 0.2 u2, value 0.9 + 0.1 u3.
Rgb pastel_color(double u1, double u2, double u3);

}  // namespace owlore
