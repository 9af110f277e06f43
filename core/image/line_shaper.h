// Shaping one line of text for drawing: the line is divided into runs of one
// direction and one script (text_runs.h), each run is shaped with HarfBuzz in
// the font's own face, and whatever that face draws as its missing-glyph box
// is shaped again in a fallback face that has the characters.
//
// A run that one fallback face covers entirely is shaped in that face as a
// whole, so that an Arabic or Thai title keeps one face for its words, spaces
// and punctuation and its letters join across them. Text that the font's own
// face covers is shaped exactly as one piece, as it always was.
#pragma once

#include <string_view>

#include "core/image/face_set.h"

namespace owlore {

// Throws TextError (icu_support.h) only when ICU cannot allocate what it needs.
ShapedLine shape_line(FaceSet& faces, std::u32string_view text, TextDirection direction);

}  // namespace owlore
