// Which font file the covers are drawn with: the two macOS system fonts
// first, then (elsewhere) the Japanese-capable faces fontconfig finds, and a
// default font at a fixed size when none of them loads.
//
// Safe on any thread. Font files are opened afresh on every call; only the
// fontconfig lookups are made once per process.
#pragma once

#include <string>
#include <vector>

#include "core/image/font.h"

namespace owlore {

struct FontFile {
  std::string path;
  int face_index = 0;  // the face within a collection
};

// The size of the default font, whatever size was asked for.
inline constexpr int kDefaultFontSize = 10;

// The macOS system fonts, in order, then on other systems fontconfig's
// Japanese serif face and Japanese sans face where it has them.
std::vector<FontFile> cover_font_files();

// The first of `files` that exists and loads at `size`; the default font at
// kDefaultFontSize when none does. Throws FontError only when the default
// font cannot be loaded either.
Font choose_font(const std::vector<FontFile>& files, int size);

// DejaVu Sans (or, failing that, fontconfig's sans-serif face) at
// kDefaultFontSize. Throws FontError when no such file loads.
Font load_default_font();

}  // namespace owlore
