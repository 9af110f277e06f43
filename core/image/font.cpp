#include "core/image/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "core/base/text.h"

namespace owlore {

struct Font::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_font_t* shaper = nullptr;
  std::string path;
  int face_index = 0;
  int size = 0;
  int ascender = 0;   // pixels above the baseline
  int descender = 0;  // pixels below the baseline

  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face() {
    if (shaper) hb_font_destroy(shaper);
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

namespace {

// A shaped glyph, placed relative to the pen's start on the baseline, in
// 26.6 fixed point with y pointing up as in FreeType.
struct PlacedGlyph {
  unsigned index;
  FT_Pos x;
  FT_Pos y;
};

struct ShapedRun {
  std::vector<PlacedGlyph> glyphs;
  FT_Pos advance = 0;
};

ShapedRun shape(hb_font_t* shaper, std::string_view text) {
  const std::string clean = sanitize_utf8(text);
  ShapedRun run;
  if (clean.empty()) return run;
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, clean.data(), static_cast<int>(clean.size()), 0, static_cast<int>(clean.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(shaper, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  FT_Pos pen_x = 0, pen_y = 0;
  run.glyphs.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    run.glyphs.push_back({info[i].codepoint, pen_x + pos[i].x_offset, pen_y + pos[i].y_offset});
    pen_x += pos[i].x_advance;
    pen_y += pos[i].y_advance;
  }
  run.advance = pen_x;
  hb_buffer_destroy(buffer);
  return run;
}

// Renders every glyph of `run` with the pen starting at (origin_x, baseline_y),
// 26.6 fixed point on a y-down grid, and hands each coverage bitmap to `sink`
// with the canvas position of its top-left pixel. Glyphs that fail to load or
// render are left out rather than failing the whole text.
template <class Sink>
void rasterise(FT_Face face, const ShapedRun& run, FT_Pos origin_x, FT_Pos baseline_y, Sink&& sink) {
  for (const PlacedGlyph& g : run.glyphs) {
    const FT_Pos px = origin_x + g.x;
    const FT_Pos py = baseline_y - g.y;
    if (FT_Load_Glyph(face, g.index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) continue;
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

Font::Font(const std::string& path, int face_index, int size) : face_(std::make_shared<Face>()) {
  Face& f = *face_;
  f.path = path;
  f.face_index = face_index;
  f.size = size;
  if (size <= 0) throw FontError("font size must be positive: " + std::to_string(size));
  if (FT_Init_FreeType(&f.library) != 0) throw FontError("cannot start FreeType");
  if (FT_New_Face(f.library, path.c_str(), face_index, &f.face) != 0) throw FontError("cannot load font: " + path);
  if (FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(size)) != 0) {
    throw FontError("font cannot be used at " + std::to_string(size) + " px: " + path);
  }
  // The line box is the typographic one where the font declares it. CJK faces
  // such as Noto CJK give their horizontal header a tall ascender for line
  // spacing, which would put text far below the point it is drawn at; their
  // typographic ascender and descender bound the em box, as Hiragino's do.
  FT_Pos ascender = f.face->size->metrics.ascender;
  FT_Pos descender = f.face->size->metrics.descender;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f.face, FT_SFNT_OS2));
  if (os2 != nullptr && os2->version != 0xFFFF && os2->sTypoAscender > 0) {
    ascender = FT_MulFix(os2->sTypoAscender, f.face->size->metrics.y_scale);
    descender = FT_MulFix(os2->sTypoDescender, f.face->size->metrics.y_scale);
  }
  f.ascender = static_cast<int>((ascender + 63) >> 6);
  f.descender = static_cast<int>((std::max<FT_Pos>(0, -descender) + 63) >> 6);
  f.shaper = hb_ft_font_create_referenced(f.face);
  if (f.shaper == nullptr) throw FontError("cannot prepare font for shaping: " + path);
}

const std::string& Font::path() const { return face_->path; }
int Font::face_index() const { return face_->face_index; }
int Font::size() const { return face_->size; }
int Font::ascender() const { return face_->ascender; }
int Font::descender() const { return face_->descender; }

bool Font::has_glyph(char32_t c) const { return FT_Get_Char_Index(face_->face, c) != 0; }

TextBox Font::get_bbox(std::string_view text) const {
  const ShapedRun run = shape(face_->shaper, text);
  int ink_left = INT_MAX, ink_top = INT_MAX, ink_right = INT_MIN, ink_bottom = INT_MIN;
  // The box is measured on the rendered coverage, which is exactly what
  // drawing the text puts on a canvas.
  rasterise(face_->face, run, 0, FT_Pos{face_->ascender} * 64, [&](const FT_Bitmap& bitmap, int left, int top) {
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
  box.right = static_cast<int>((run.advance + 63) >> 6);
  if (ink_left == INT_MAX) return box;  // no ink: spaces only, or nothing
  box.left = std::min(0, ink_left);
  box.right = std::max(box.right, ink_right);
  box.top = ink_top;
  box.bottom = ink_bottom;
  return box;
}

void Font::draw_text(Canvas& canvas, double x, double y, std::string_view text, Rgba colour,
                     TextAnchor anchor) const {
  const ShapedRun run = shape(face_->shaper, text);
  FT_Pos origin_x = to_26_6(x);
  FT_Pos baseline_y = to_26_6(y);
  if (anchor == TextAnchor::left_ascender) {
    baseline_y += FT_Pos{face_->ascender} * 64;
  } else {
    origin_x -= run.advance;
    baseline_y -= FT_Pos{face_->descender} * 64;
  }
  rasterise(face_->face, run, origin_x, baseline_y, [&](const FT_Bitmap& bitmap, int left, int top) {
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
