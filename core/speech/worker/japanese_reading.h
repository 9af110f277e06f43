// Japanese text as kana, for a synthesizer that reads kana but not kanji:
// MeCab (ipadic) gives every word its pronunciation, and numbers with their
// counters are read the Japanese way (三本 サンボン, 1人 ヒトリ, 300 サンビャク).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct mecab_t;

namespace owlore::synth {

class JapaneseReader {
 public:
  // Throws std::runtime_error when MeCab or its dictionary is missing.
  JapaneseReader();
  ~JapaneseReader();
  JapaneseReader(const JapaneseReader&) = delete;
  JapaneseReader& operator=(const JapaneseReader&) = delete;

  // The text with every kanji word replaced by its reading in katakana;
  // kana, punctuation and other scripts pass unchanged. A kanji whose
  // reading is unknown is left out rather than spelled as a character name.
  // Where the text carries the book's own readings (speech text,
  // core/metadata/readings.h), those are said instead of MeCab's.
  std::string to_kana(const std::string& text);

 private:
  mecab_t* mecab_;
};

// The reading of a whole number in katakana: 0 レイ, 4 ヨン, 7 ナナ, 300
// サンビャク, 8000 ハッセン, 10000 イチマン. Numbers from 10^16 up are read
// digit by digit.
std::string japanese_number(std::uint64_t value);

// True for a kanji (CJK unified ideograph) code point.
bool is_kanji(char32_t c);

}  // namespace owlore::synth
