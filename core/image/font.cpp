#include "core/image/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "core/base/text.h"
#include "core/image/face_set.h"
#include "core/image/icu_support.h"
#include "core/image/line_shaper.h"

namespace owlore {

struct Font::Face {
  FaceSet faces;
  int ascender = 0;   // pixels above the baseline
  int descender = 0;  // pixels below the baseline

  Face(const std::string& path, int face_index, int size) : faces(path, face_index, size) {}
};

namespace {

// Renders every glyph of `line` with the pen starting at (origin_x,
// baseline_y), 26.6 fixed point on a y-down grid, and hands each coverage
// bitmap to `sink` with the canvas position of its top-left pixel. Glyphs
// that fail to load or render are left out rather than failing the whole text.
template <class Sink>
void rasterise(const FaceSet& faces, const ShapedLine& line, FT_Pos origin_x, FT_Pos baseline_y, Sink&& sink) {
  for (const GlyphRun& run : line.runs) {
    FT_Face face = faces.face(run.face);
    for (const ShapedGlyph& g : run.glyphs) {
      const FT_Pos px = origin_x + g.x;
      const FT_Pos py = baseline_y - g.y;
      if (FT_Load_Glyph(face, g.id, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) continue;
      FT_GlyphSlot slot = face->glyph;
      // The outline is shifted by the sub-pixel part of the pen position so
      // that a text placed between pixels is rendered there, not snapped.
      if (slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_Outline_Translate(&slot->outline, px & 63, -(py & 63));
      if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
      const FT_Bitmap& bitmap = slot->bitmap;
      if (bitmap.width == 0 || bitmap.rows == 0) continue;
      sink(bitmap, static_cast<int>(px >> 6) + slot->bitmap_left, static_cast<int>(py >> 6) - slot->bitmap_top);
    }
  }
}

int coverage_at(const FT_Bitmap& bitmap, unsigned row, unsigned col) {
  const int pitch = bitmap.pitch;
  const unsigned char* line =
      pitch >= 0 ? bitmap.buffer + static_cast<std::ptrdiff_t>(row) * pitch
                 : bitmap.buffer + static_cast<std::ptrdiff_t>(bitmap.rows - 1 - row) * -pitch;
  switch (bitmap.pixel_mode) {
    case FT_PIXEL_MODE_GRAY:
      return bitmap.num_grays == 256 ? line[col] : line[col] * 255 / std::max(1, bitmap.num_grays - 1);
    case FT_PIXEL_MODE_MONO:
      return (line[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
    default:
      return 0;
  }
}

FT_Pos to_26_6(double v) { return static_cast<FT_Pos>(std::llround(v * 64.0)); }

}  // namespace

Font::Font(const std::string& path, int face_index, int size)
    : face_(std::make_shared<Face>(path, face_index, size)) {
  Face& f = *face_;
  FT_Face face = f.faces.face(0);
  // The line box is the typographic one where the font declares it. CJK faces
  // such as Noto CJK give their horizontal header a tall ascender for line
  // spacing, which would put text far below the point it is drawn at; their
  // typographic ascender and descender bound the em box, as Hiragino's do.
  // Fallback faces are drawn on the same baseline and line box.
  FT_Pos ascender = face->size->metrics.ascender;
  FT_Pos descender = face->size->metrics.descender;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 != nullptr && os2->version != 0xFFFF && os2->sTypoAscender > 0) {
    ascender = FT_MulFix(os2->sTypoAscender, face->size->metrics.y_scale);
    descender = FT_MulFix(os2->sTypoDescender, face->size->metrics.y_scale);
  }
  f.ascender = static_cast<int>((ascender + 63) >> 6);
  f.descender = static_cast<int>((std::max<FT_Pos>(0, -descender) + 63) >> 6);
}

const std::string& Font::path() const { return face_->faces.file(0).path; }
int Font::face_index() const { return face_->faces.file(0).face_index; }
int Font::size() const { return face_->faces.size(); }
int Font::ascender() const { return face_->ascender; }
int Font::descender() const { return face_->descender; }

bool Font::has_glyph(char32_t c) const { return face_->faces.has(0, c); }

ShapedLine Font::shape(std::string_view text, TextDirection direction) const {
  return shape_line(face_->faces, decode_code_points(text), direction);
}

TextBox Font::get_bbox(std::string_view text, TextDirection direction) const {
  const ShapedLine line = shape(text, direction);
  int ink_left = INT_MAX, ink_top = INT_MAX, ink_right = INT_MIN, ink_bottom = INT_MIN;
  // The box is measured on the rendered coverage, which is exactly what
  // drawing the text puts on a canvas.
  rasterise(face_->faces, line, 0, FT_Pos{face_->ascender} * 64, [&](const FT_Bitmap& bitmap, int left, int top) {
    for (unsigned r = 0; r < bitmap.rows; ++r) {
      for (unsigned c = 0; c < bitmap.width; ++c) {
        if (coverage_at(bitmap, r, c) == 0) continue;
        ink_left = std::min(ink_left, left + static_cast<int>(c));
        ink_right = std::max(ink_right, left + static_cast<int>(c) + 1);
        ink_top = std::min(ink_top, top + static_cast<int>(r));
        ink_bottom = std::max(ink_bottom, top + static_cast<int>(r) + 1);
      }
    }
  });
  TextBox box;
  box.right = static_cast<int>((line.advance + 63) >> 6);
  if (ink_left == INT_MAX) return box;  // no ink: spaces only, or nothing
  box.left = std::min(0, ink_left);
  box.right = std::max(box.right, ink_right);
  box.top = ink_top;
  box.bottom = ink_bottom;
  return box;
}

void Font::draw_text(Canvas& canvas, double x, double y, std::string_view text, Rgba colour, TextAnchor anchor,
                     TextDirection direction) const {
  const ShapedLine line = shape(text, direction);
  FT_Pos origin_x = to_26_6(x);
  FT_Pos baseline_y = to_26_6(y);
  if (anchor == TextAnchor::left_ascender) {
    baseline_y += FT_Pos{face_->ascender} * 64;
  } else {
    origin_x -= line.advance;
    baseline_y -= FT_Pos{face_->descender} * 64;
  }
  rasterise(face_->faces, line, origin_x, baseline_y, [&](const FT_Bitmap& bitmap, int left, int top) {
    // Only the rows and columns that land on the canvas are visited.
    const int r0 = std::max(0, -top), r1 = std::min<int>(bitmap.rows, canvas.height() - top);
    const int c0 = std::max(0, -left), c1 = std::min<int>(bitmap.width, canvas.width() - left);
    for (int r = r0; r < r1; ++r) {
      for (int c = c0; c < c1; ++c) {
        const int cov = coverage_at(bitmap, static_cast<unsigned>(r), static_cast<unsigned>(c));
        if (cov > 0) canvas.blend(left + c, top + r, colour, cov);
      }
    }
  });
}

}  // namespace owlore
