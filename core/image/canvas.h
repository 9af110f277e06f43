// Canvas: an 8-bit RGB or RGBA pixel buffer that the cover code draws on
// (filled rectangles, glyph coverage) before handing it to libvips.
//
// A Canvas owns its pixels; it is a plain value and may be used by one thread
// at a time. Drawing outside the canvas is clipped, never an error.
#pragma once

#include <cstdint>
#include <vector>

namespace owlore {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Alpha 0 is fully transparent, 255 opaque.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// A half-open pixel rectangle [x0, x1) x [y0, y1).
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};

class Canvas {
 public:
  enum class Mode { rgb, rgba };

  // Throws std::invalid_argument for a negative side.
  Canvas(int width, int height, Mode mode, Rgba fill);

  int width() const { return width_; }
  int height() const { return height_; }
  Mode mode() const { return mode_; }
  int bands() const { return mode_ == Mode::rgb ? 3 : 4; }
  const std::uint8_t* data() const { return pixels_.data(); }
  std::size_t size_bytes() const { return pixels_.size(); }

  // The pixel at (x, y), which must lie on the canvas; alpha is 255 on an RGB canvas.
  Rgba pixel(int x, int y) const;

  // Fills the rectangle whose corners (x0, y0) and (x1, y1) both belong to it,
  // blending `colour` over what is there by its alpha.
  void fill_rectangle(int x0, int y0, int x1, int y1, Rgba colour);

  // Blends `colour` over the pixel (x, y) with its alpha scaled by
  // coverage / 255 (source-over; on an RGBA canvas the alphas combine).
  void blend(int x, int y, Rgba colour, int coverage);

  // The smallest rectangle holding every pixel that drawing has changed.
  PixelRect touched() const { return touched_; }

 private:
  void mark(int x, int y);

  int width_;
  int height_;
  Mode mode_;
  std::vector<std::uint8_t> pixels_;
  PixelRect touched_;
};

}  // namespace owlore
