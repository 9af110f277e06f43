/*
 * Keeps rows of interleaved 8-bit pixels, three or four bytes each by mode, and draws on them by
 * blending. Rectangles are drawn pixel by pixel through blend(), which clips, mixes the colour in
 * and then grows the touched rectangle. The constructor's fill bypasses that path, so a new canvas
 * counts as untouched.
 */
#include "core/image/canvas.h"

#include <algorithm>
#include <stdexcept>

namespace owlore {

Canvas::Canvas(int width, int height, Mode mode, Rgba fill)
    : width_(width), height_(height), mode_(mode) {
  if (width < 0 || height < 0) throw std::invalid_argument("canvas side must not be negative");
  const int n = bands();
  pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * n);
  const std::uint8_t px[4] = {fill.r, fill.g, fill.b, fill.a};
  for (std::size_t i = 0; i < pixels_.size(); i += n) std::copy(px, px + n, pixels_.begin() + i);
}

Rgba Canvas::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) throw std::out_of_range("pixel off the canvas");
  const std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * bands();
  return {p[0], p[1], p[2], mode_ == Mode::rgb ? std::uint8_t{255} : p[3]};
}

void Canvas::fill_rectangle(int x0, int y0, int x1, int y1, Rgba colour) {
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  // Clipping first bounds the loops by the canvas; a rectangle wholly outside ends with its far
  // side before its near one, so nothing is drawn.
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, width_ - 1);
  y1 = std::min(y1, height_ - 1);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) blend(x, y, colour, 255);
  }
}

void Canvas::blend(int x, int y, Rgba colour, int coverage) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  coverage = std::clamp(coverage, 0, 255);
  const int sa = (colour.a * coverage + 127) / 255;
  if (sa == 0) return;
  std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * bands();
  const int src[3] = {colour.r, colour.g, colour.b};
  if (mode_ == Mode::rgb) {
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((src[c] * sa + p[c] * (255 - sa) + 127) / 255);
  } else {
    // Unpremultiplied source-over: the weights are the source alpha and the
    // part of the destination alpha that the source leaves visible.
    const int da = p[3];
    // Both weights are scaled by 255 to stay in integers. With sa and da both 128, ws is 32640 and
    // wd is 16256, so the new alpha is 48896 / 255, rounded to 192. As sa is not zero here, total
    // cannot be zero either.
    const int ws = sa * 255;
    const int wd = da * (255 - sa);
    const int total = ws + wd;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((src[c] * ws + p[c] * wd + total / 2) / total);
    p[3] = static_cast<std::uint8_t>((total + 127) / 255);
  }
  mark(x, y);
}

void Canvas::mark(int x, int y) {
  // The first pixel must replace the empty rectangle, or the result would always stretch to the
  // origin. The far sides are exclusive: (3, 4) gives {3, 4, 4, 5}.
  if (touched_.empty()) {
    touched_ = {x, y, x + 1, y + 1};
    return;
  }
  touched_.x0 = std::min(touched_.x0, x);
  touched_.y0 = std::min(touched_.y0, y);
  touched_.x1 = std::max(touched_.x1, x + 1);
  touched_.y1 = std::max(touched_.y1, y + 1);
}

}  // namespace owlore
