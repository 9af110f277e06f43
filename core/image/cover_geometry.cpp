/*
 * Works out sizes, spacing and colours for cover drawing from plain numbers, keeping no state
 * between calls. The background colour runs through pastel_color, which narrows its inputs and
 * leaves the conversion to hsv_to_rgb.
 */
#include "core/image/cover_geometry.h"

#include <algorithm>

namespace owlore {

ImageSize watermark_size(long long w, long long h) {
  const long long longer = std::max(w, h);
  const long long shorter = std::min(w, h);
  double scale = 0.0;
  // The reducing rule is tested first and wins when both could apply: 4000 by 100 becomes 1000 by
  // 25.
  if (longer > kMaxCoverSide) {
    scale = static_cast<double>(kMaxCoverSide) / static_cast<double>(longer);
  } else if (shorter < kMinCoverSide && shorter > 0) {
    // The test for a positive side keeps zero out of this division; such an image keeps its size.
    scale = static_cast<double>(kMinCoverSide) / static_cast<double>(shorter);
  } else {
    return {w, h};
  }
  return {static_cast<long long>(static_cast<double>(w) * scale),
          static_cast<long long>(static_cast<double>(h) * scale)};
}

int watermark_font_size(long long width) {
  return static_cast<int>(std::max<long long>(12, width / 25));
}

int watermark_margin(int font_size) { return static_cast<int>(font_size * 0.8); }

Rgb hsv_to_rgb(double h, double s, double v) {
  const int i = static_cast<int>(h * 6.0);
  const double f = h * 6.0 - i;
  const double p = v * (1.0 - s);
  const double q = v * (1.0 - s * f);
  const double t = v * (1.0 - s * (1.0 - f));
  double r = v, g = t, b = p;
  // Hue 1.0 gives i = 6 and wraps to sector 0; adding 6 keeps the index in 0 to 5 for negative i
  // too.
  switch (((i % 6) + 6) % 6) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
  }
  auto channel = [](double x) { return static_cast<std::uint8_t>(std::clamp(x, 0.0, 1.0) * 255.0); };
  return {channel(r), channel(g), channel(b)};
}

// With saturation under 0.5 and value at least 0.9, no channel falls below 114.
Rgb pastel_color(double u1, double u2, double u3) {
  return hsv_to_rgb(u1, 0.3 + 0.2 * u2, 0.9 + 0.1 * u3);
}

}  // namespace owlore
