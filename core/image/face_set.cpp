/*
 * Owns a FreeType library and the faces opened in it, each paired with a HarfBuzz font for
 * shaping. Index 0 is the font's own face; fallback_for appends others as characters need them,
 * and since none is removed, an index stays valid for the set's lifetime.
 */
#include "core/image/face_set.h"

#include <hb-ft.h>

#include <algorithm>

#include "core/image/font_choice.h"

namespace owlore {

FaceSet::FaceSet(const std::string& path, int face_index, int size) : size_(size) {
  if (size <= 0) throw FontError("font size must be positive: " + std::to_string(size));
  if (FT_Init_FreeType(&library_) != 0) throw FontError("cannot start FreeType");
  try {
    faces_.push_back(load({path, face_index}));
  } catch (...) {
    // The destructor does not run when a constructor throws, so the library is released here.
    FT_Done_FreeType(library_);
    throw;
  }
}

FaceSet::~FaceSet() {
  // Faces go before the library that holds them.
  for (Typeface& t : faces_) {
    hb_font_destroy(t.shaper);
    FT_Done_Face(t.face);
  }
  FT_Done_FreeType(library_);
}

FaceSet::Typeface FaceSet::load(const FontFile& file) const {
  Typeface t{file};
  if (FT_New_Face(library_, file.path.c_str(), file.face_index, &t.face) != 0) {
    throw FontError("cannot load font: " + file.path);
  }
  if (FT_Set_Pixel_Sizes(t.face, 0, static_cast<FT_UInt>(size_)) != 0) {
    FT_Done_Face(t.face);
    throw FontError("font cannot be used at " + std::to_string(size_) + " px: " + file.path);
  }
  // The HarfBuzz font takes its own reference to the face, so both must be released.
  t.shaper = hb_ft_font_create_referenced(t.face);
  if (t.shaper == nullptr) {
    FT_Done_Face(t.face);
    throw FontError("cannot prepare font for shaping: " + file.path);
  }
  return t;
}

int FaceSet::fallback_for(char32_t c) {
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    if (has(static_cast<int>(i), c)) return static_cast<int>(i);
  }
  const std::optional<FontFile> file = fallback_font_file(c);
  if (!file || std::find(unusable_.begin(), unusable_.end(), *file) != unusable_.end()) return -1;
  const bool loaded = std::any_of(faces_.begin(), faces_.end(), [&](const Typeface& t) { return t.file == *file; });
  if (loaded) return -1;  // it lacks c after all
  try {
    faces_.push_back(load(*file));
  } catch (const FontError&) {
    unusable_.push_back(*file);
    return -1;
  }
  // A face that turns out to lack c stays loaded, ready for other characters.
  const int added = static_cast<int>(faces_.size()) - 1;
  // fontconfig's character sets can be wider than a face's character map.
  return has(added, c) ? added : -1;
}

}  // namespace owlore
