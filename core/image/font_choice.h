// Which font file the covers are drawn with: the two macOS system fonts
// first, then (elsewhere) the Japanese-capable faces fontconfig finds, and a
// default font at a fixed size when none of them loads; and, for characters
// the chosen font lacks (Arabic, Hebrew, Devanagari, Thai...), which font
// file draws them instead.
//
// Safe on any thread. Font files are opened afresh on every call; only the
// fontconfig lookups are made once per process (for the fallbacks, once per
// script).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/image/font.h"

namespace owlore {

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

// A font file with an outline glyph for `c`, preferring Noto's serif face
// for the character's script (the covers' own fonts are serif), then its
// other Noto faces, then any serif face. Absent when fontconfig knows none.
std::optional<FontFile> fallback_font_file(char32_t c);

}  // namespace owlore
