// Dividing a line of text into the runs that are shaped one at a time: one
// direction and one script each, in the order they are drawn from left to
// right. The directions come from the Unicode bidirectional algorithm, so a
// Hebrew or Arabic title reads from right to left and numbers or Latin words
// inside it keep their own order.
//
// Pure functions; safe on any thread. Throws TextError (icu_support.h) only
// when ICU cannot allocate what it needs.
#pragma once

#include <hb.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace owlore {

enum class TextDirection {
  automatic,  // the direction of the text's first strong letter, left to right when it has none
  left_to_right,
  right_to_left,
};

// The direction a paragraph takes from its first strong letter: Hebrew or
// Arabic make it right to left, Latin or Japanese left to right; a text with
// neither (digits, punctuation) is left to right.
TextDirection paragraph_direction(std::u32string_view text);

struct TextRun {
  std::size_t start = 0;  // code point indices into the line, logical order
  std::size_t end = 0;
  bool right_to_left = false;
  // The first script in the run that is not shared by all (as HarfBuzz
  // would guess it); HB_SCRIPT_INVALID when there is none.
  hb_script_t script = HB_SCRIPT_INVALID;
};

// The runs of `text` laid out as one line in paragraph direction `base`, from
// left to right. Characters every script uses (spaces, punctuation, digits)
// and combining marks join the run around them. Han, kana and Bopomofo form
// one run, as Japanese mixes them within words. Empty for an empty text.
std::vector<TextRun> itemise(std::u32string_view text, TextDirection base);

}  // namespace owlore
