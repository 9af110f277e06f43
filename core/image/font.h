// Font: one face of a TrueType or OpenType file (collections included) at a
// pixel size, able to measure a string and draw it onto a Canvas.
//
// Text is shaped with HarfBuzz and rasterised with FreeType. A Font owns its
// FreeType library and face; copies share them, so a Font and its copies are
// used by one thread at a time. Distinct Fonts may be used on different
// threads at once.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/image/canvas.h"

namespace owlore {

class FontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A box relative to the point where the text is drawn with the default anchor:
// left and right around the pen's start (left is 0 unless ink reaches further
// left; right is the end of the pen's advance unless ink reaches further),
// top and bottom the ink's extent below the ascender line.
struct TextBox {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

enum class TextAnchor {
  left_ascender,    // the point is the text's left edge on the font's ascender line
  right_descender,  // the point is the end of the pen's advance on the descender line
};

class Font {
 public:
  // Loads face `face_index` of the file at `size` pixels. Throws FontError
  // when the file cannot be read, is no font, lacks that face or the size.
  Font(const std::string& path, int face_index, int size);

  const std::string& path() const;
  int face_index() const;
  int size() const;
  // Distance from the ascender line down to the baseline, and from the
  // baseline down to the descender line, in whole pixels.
  int ascender() const;
  int descender() const;
  bool has_glyph(char32_t c) const;

  TextBox get_bbox(std::string_view text) const;

  // Draws `text` (UTF-8) with the given anchor at (x, y); x may lie between
  // pixels. Coverage is blended in `colour` by its alpha.
  void draw_text(Canvas& canvas, double x, double y, std::string_view text, Rgba colour,
                 TextAnchor anchor = TextAnchor::left_ascender) const;

 private:
  struct Face;
  std::shared_ptr<Face> face_;
};

}  // namespace owlore
