// Font: one face of a TrueType or OpenType file (collections included) at a
// pixel size, able to measure a string and draw it onto a Canvas.
//
// Text is laid out as one line: divided into runs of one direction and one
// script (text_runs.h), shaped with HarfBuzz, and rasterised with FreeType.
// Characters the face lacks are drawn with a fallback face that has them
// (font_choice.h), loaded the first time it is needed, at the same size and
// on the same baseline. A Font owns its FreeType library and faces; copies
// share them, so a Font and its copies are used by one thread at a time.
// Distinct Fonts may be used on different threads at once.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/image/canvas.h"
#include "core/image/text_runs.h"

namespace owlore {

class FontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FontFile {
  std::string path;
  int face_index = 0;  // the face within a collection
  bool operator==(const FontFile&) const = default;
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

// One glyph of a shaped line. Positions are in 1/64 pixel from the pen's
// start on the baseline, y pointing up.
struct ShapedGlyph {
  unsigned id = 0;          // the glyph in its face; 0 is the face's "missing glyph" box
  std::size_t cluster = 0;  // the first code point of the line that it draws
  long x = 0, y = 0;
};

// Glyphs drawn one after another with one face in one direction.
struct GlyphRun {
  int face = 0;  // 0 for the font's own face, else a fallback face
  FontFile file;
  bool right_to_left = false;
  std::vector<ShapedGlyph> glyphs;  // from left to right
};

struct ShapedLine {
  std::vector<GlyphRun> runs;  // from left to right
  long advance = 0;            // the pen's advance over the whole line, 1/64 pixel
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
  // Whether the font's own face has c (fallback faces aside).
  bool has_glyph(char32_t c) const;

  // The line as drawn: `text` (UTF-8; malformed bytes are dropped, and
  // clusters count the code points left) in paragraph direction `direction`.
  ShapedLine shape(std::string_view text, TextDirection direction = TextDirection::automatic) const;

  TextBox get_bbox(std::string_view text, TextDirection direction = TextDirection::automatic) const;

  // Draws `text` (UTF-8) with the given anchor at (x, y); x may lie between
  // pixels. Coverage is blended in `colour` by its alpha.
  void draw_text(Canvas& canvas, double x, double y, std::string_view text, Rgba colour,
                 TextAnchor anchor = TextAnchor::left_ascender,
                 TextDirection direction = TextDirection::automatic) const;

 private:
  struct Face;
  std::shared_ptr<Face> face_;
};

}  // namespace owlore
