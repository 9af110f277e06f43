// The faces one Font draws with: its own, and the fallback faces loaded for
// characters it lacks. Internal to Font and the line shaper.
//
// A FaceSet belongs to one Font and its copies, and so to one thread at a
// time. Faces are loaded into the set's own FreeType library and stay until
// the set goes.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <string>
#include <vector>

#include "core/image/font.h"

namespace owlore {

class FaceSet {
 public:
  // Loads the font's own face: face `face_index` of `path` at `size` pixels.
  // Throws FontError when it cannot be used.
  FaceSet(const std::string& path, int face_index, int size);
  ~FaceSet();
  FaceSet(const FaceSet&) = delete;
  FaceSet& operator=(const FaceSet&) = delete;

  int size() const { return size_; }
  FT_Face face(int i) const { return faces_.at(static_cast<std::size_t>(i)).face; }
  hb_font_t* shaper(int i) const { return faces_.at(static_cast<std::size_t>(i)).shaper; }
  const FontFile& file(int i) const { return faces_.at(static_cast<std::size_t>(i)).file; }
  bool has(int i, char32_t c) const { return FT_Get_Char_Index(face(i), c) != 0; }

  // A face with a glyph for `c`: one already loaded, or the fallback that
  // fontconfig names, loaded now at the same size. -1 when there is none or
  // it cannot be used.
  int fallback_for(char32_t c);

 private:
  struct Typeface {
    FontFile file;
    FT_Face face = nullptr;
    hb_font_t* shaper = nullptr;
  };
  // Throws FontError.
  Typeface load(const FontFile& file) const;

  FT_Library library_ = nullptr;
  int size_ = 0;
  std::vector<Typeface> faces_;
  std::vector<FontFile> unusable_;  // fallbacks that failed to load, not tried again
};

}  // namespace owlore
