#include "core/image/line_shaper.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <set>

namespace owlore {
namespace {

struct BufferDestroy {
  void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
};

// A glyph as HarfBuzz placed it, relative to its own pen position.
struct Glyph {
  unsigned id;
  std::size_t cluster;
  long x_advance, y_advance, x_offset, y_offset;
};

// Glyphs of one face, from left to right.
struct Piece {
  int face;
  std::vector<Glyph> glyphs;
};

class RunShaper {
 public:
  RunShaper(FaceSet& faces, std::u32string_view line, const TextRun& run)
      : faces_(faces), line_(line), run_(run) {}

  // Appends the pieces of line[start, end) to `out`, from left to right.
  void shape(std::size_t start, std::size_t end, int face, std::set<int> tried, std::vector<Piece>& out) {
    tried.insert(face);
    std::vector<Glyph> glyphs = shape_with(face, start, end);
    if (!has_missing(glyphs)) {
      out.push_back({face, std::move(glyphs)});
      return;
    }
    // A fallback that covers the whole range takes all of it.
    const int whole = fallback(start, end, face, tried);
    if (whole >= 0) {
      std::vector<Glyph> again = shape_with(whole, start, end);
      if (!has_missing(again)) {
        out.push_back({whole, std::move(again)});
        return;
      }
    }
    // Otherwise each stretch of missing clusters goes to a fallback of its own,
    // and the face keeps what it has.
    const std::vector<std::size_t> starts = cluster_starts(glyphs, end);
    const std::set<std::size_t> missing = missing_clusters(glyphs);
    for (std::size_t g = 0; g < glyphs.size();) {
      const bool bad = missing.count(glyphs[g].cluster) > 0;
      std::size_t h = g;
      std::size_t low = glyphs[g].cluster, high = glyphs[g].cluster;
      while (h < glyphs.size() && (missing.count(glyphs[h].cluster) > 0) == bad) {
        low = std::min(low, glyphs[h].cluster);
        high = std::max(high, glyphs[h].cluster);
        ++h;
      }
      const std::size_t stretch_end = *std::upper_bound(starts.begin(), starts.end(), high);
      const int other = bad ? fallback(low, stretch_end, face, tried) : -1;
      if (other >= 0) {
        shape(low, stretch_end, other, tried, out);
      } else {
        out.push_back({face, std::vector<Glyph>(glyphs.begin() + static_cast<std::ptrdiff_t>(g),
                                                glyphs.begin() + static_cast<std::ptrdiff_t>(h))});
      }
      g = h;
    }
  }

 private:
  std::vector<Glyph> shape_with(int face, std::size_t start, std::size_t end) const {
    std::unique_ptr<hb_buffer_t, BufferDestroy> buffer(hb_buffer_create());
    // The whole line is the context, so that letters at the edge of a piece
    // still join to their neighbours as they would in one piece.
    hb_buffer_add_utf32(buffer.get(), reinterpret_cast<const std::uint32_t*>(line_.data()),
                        static_cast<int>(line_.size()), static_cast<unsigned>(start),
                        static_cast<int>(end - start));
    hb_buffer_set_direction(buffer.get(), run_.right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    if (run_.script != HB_SCRIPT_INVALID) hb_buffer_set_script(buffer.get(), run_.script);
    hb_buffer_guess_segment_properties(buffer.get());
    hb_shape(faces_.shaper(face), buffer.get(), nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), &count);
    std::vector<Glyph> glyphs;
    glyphs.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      glyphs.push_back({info[i].codepoint, info[i].cluster, pos[i].x_advance, pos[i].y_advance, pos[i].x_offset,
                        pos[i].y_offset});
    }
    return glyphs;
  }

  static bool has_missing(const std::vector<Glyph>& glyphs) {
    return std::any_of(glyphs.begin(), glyphs.end(), [](const Glyph& g) { return g.id == 0; });
  }

  // A cluster is missing as a whole when any of its glyphs is: a base letter
  // drawn in one face and its mark in another would not sit together.
  static std::set<std::size_t> missing_clusters(const std::vector<Glyph>& glyphs) {
    std::set<std::size_t> missing;
    for (const Glyph& g : glyphs) {
      if (g.id == 0) missing.insert(g.cluster);
    }
    return missing;
  }

  // Where each cluster starts, in logical order, with `end` closing the last.
  static std::vector<std::size_t> cluster_starts(const std::vector<Glyph>& glyphs, std::size_t end) {
    std::vector<std::size_t> starts;
    for (const Glyph& g : glyphs) starts.push_back(g.cluster);
    starts.push_back(end);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
  }

  // A fallback face, not yet tried, for the first character of line[start,
  // end) that `face` lacks; -1 when there is none.
  int fallback(std::size_t start, std::size_t end, int face, const std::set<int>& tried) const {
    // Characters HarfBuzz never draws (joiners, variation selectors, direction
    // marks) say nothing about which face is needed.
    auto settled = [&](char32_t c) {
      return faces_.has(face, c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    };
    std::size_t at = start;
    while (at < end && settled(line_[at])) ++at;
    const int other = faces_.fallback_for(line_[at < end ? at : start]);
    return other >= 0 && tried.count(other) == 0 ? other : -1;
  }

  FaceSet& faces_;
  std::u32string_view line_;
  const TextRun& run_;
};

}  // namespace

ShapedLine shape_line(FaceSet& faces, std::u32string_view text, TextDirection direction) {
  ShapedLine line;
  long pen_x = 0, pen_y = 0;
  for (const TextRun& run : itemise(text, direction)) {
    std::vector<Piece> pieces;
    RunShaper(faces, text, run).shape(run.start, run.end, 0, {}, pieces);
    for (Piece& piece : pieces) {
      GlyphRun out{piece.face, faces.file(piece.face), run.right_to_left, {}};
      out.glyphs.reserve(piece.glyphs.size());
      for (const Glyph& g : piece.glyphs) {
        out.glyphs.push_back({g.id, g.cluster, pen_x + g.x_offset, pen_y + g.y_offset});
        pen_x += g.x_advance;
        pen_y += g.y_advance;
      }
      line.runs.push_back(std::move(out));
    }
  }
  line.advance = pen_x;
  return line;
}

}  // namespace owlore
