// The book's own readings of its words: ruby (furigana), as EPUB markup
// (rt) and Aozora Bunko notation (《》) give them. The text shows only the
// base; the reading is what a Japanese voice says for it, in place of a
// dictionary's guess (山路 is やまみち where the author wrote so, not the
// やまじ MeCab would say).
//
// A sentence with readings reaches a speech engine as its speech text: each
// base with a reading wrapped in Unicode's interlinear annotation characters,
// U+FFF9 base U+FFFA reading U+FFFB (core/base/text.h reads them back).
// The sentence itself, as shown and as positions count it, never changes.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace owlore {

struct Chapter;

// A reading found in a text before it is cut into sentences: bytes
// [offset, offset + length) of the text are read as text.
struct TextReading {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::string text;
  bool operator==(const TextReading&) const = default;
};

// A reading of a chapter's sentence: bytes [offset, offset + length) of
// sentence `sentence` (counted within the chapter) are read as text.
struct Reading {
  std::size_t sentence = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
  std::string text;
  bool operator==(const Reading&) const = default;
};

// The readings of a text placed on the sentences it was cut into (laid end
// to end they give the text); a base that a cut divides keeps no reading.
// readings must be in text order and not overlap.
std::vector<Reading> readings_in_sentences(const std::vector<std::string>& sentences,
                                           const std::vector<TextReading>& readings);

// The readings of before moved to where the same characters stand in after,
// which differs from before in whitespace only (reflow_plain_text). readings
// must be in text order and not overlap.
std::vector<TextReading> follow_whitespace_changes(std::string_view before, std::string_view after,
                                                   std::vector<TextReading> readings);

// The sentence as a speech engine takes it: each base that readings (those
// of this sentence, in order) cover wrapped with its reading.
std::string speech_text(std::string_view sentence, const Reading* first, const Reading* last);

// The speech text of every sentence of the chapters, in book order; empty
// when no chapter has a reading, since then it is the sentences themselves.
std::vector<std::string> speech_texts(const std::vector<Chapter>& chapters);

}  // namespace owlore
