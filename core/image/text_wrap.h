// Line breaking for the text cover: how a title or an author name is split
// into the lines that are drawn one below the other.
//
// Pure functions over UTF-8 text; safe on any thread. Lengths are counted in
// code points. Malformed UTF-8 bytes are dropped before breaking.
//
// Wherever a word has to be cut, the cut never falls inside a character
// cluster (a letter and its marks, a Devanagari conjunct, a Thai syllable),
// and inside a word of a script written without spaces (Thai, Lao, Khmer,
// Myanmar) it falls between two of its words where there is such a place
// within the length allowed. Latin and CJK text is cut where the count says.
// ICU finds these places; it throws TextError (icu_support.h) only when it
// cannot allocate what it needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace owlore {

// Code points per line when the text contains a space.
inline constexpr int kCoverWrapWidth = 15;
// Code points per piece when it does not.
inline constexpr int kCoverChunkLength = 10;

// The lines of a text cover block. A text with at least one U+0020 is
// word-wrapped by greedy_wrap to kCoverWrapWidth; any other text is cut into
// pieces of kCoverChunkLength code points. Empty and all-space texts give no lines.
std::vector<std::string> cover_lines(std::string_view text);

// Greedy word wrap: tabs expand to the next multiple of 8 columns, the other
// ASCII whitespace characters become spaces, words fill a line while it stays
// within `width` code points, a word longer than the line is cut (after a
// hyphen where one falls inside the room left; see above), a hyphenated word may break
// after a hyphen between letters, and spaces at the start and end of every
// line are dropped. `width` must be at least 1.
std::vector<std::string> greedy_wrap(std::string_view text, int width);

// Consecutive pieces of `length` code points, the last possibly shorter; a
// piece is shorter where a cut there would split a cluster or a Thai word
// (see above), and longer only for a single cluster longer than `length`.
std::vector<std::string> cut_pieces(std::string_view text, int length);

}  // namespace owlore
