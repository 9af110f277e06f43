#include "core/metadata/sentences.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/base/byte_lanes.h"
#include "core/base/text.h"

namespace owlore {

namespace {

// Bytes at which a delimiter can begin (split_sentences looks for the same
// bytes eight at a time). Every delimiter starts with an ASCII
// byte or with the lead byte of a three-byte sequence, and neither can occur
// inside another code point's encoding, so the scan can skip everything else
// byte by byte without decoding it.
enum : std::uint8_t { kPlain = 0, kLineFeed, kAsciiMark, kLeadE3, kLeadEF };

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> classes{};
  classes['\n'] = kLineFeed;
  classes['.'] = kAsciiMark;
  classes['?'] = kAsciiMark;
  classes['!'] = kAsciiMark;
  classes[0xE3] = kLeadE3;  // "。" is E3 80 82
  classes[0xEF] = kLeadEF;  // "！" is EF BC 81, "？" is EF BC 9F
  return classes;
}

constexpr std::array<std::uint8_t, 256> kByteClass = make_byte_classes();

inline std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Length in bytes of the delimiter that begins at s[i], or 0 when none does.
inline std::size_t delimiter_length(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  switch (kByteClass[byte_at(s, i)]) {
    case kLineFeed:
      return 1;
    case kAsciiMark: {
      if (i + 1 >= n) return 0;
      // The mark takes the one whitespace code point after it, whatever it is.
      std::size_t next = i + 1;
      return is_whitespace(next_code_point(s, next)) ? next - i : 0;
    }
    case kLeadE3:
      return i + 2 < n && byte_at(s, i + 1) == 0x80 && byte_at(s, i + 2) == 0x82 ? 3 : 0;
    case kLeadEF:
      return i + 2 < n && byte_at(s, i + 1) == 0xBC &&
                     (byte_at(s, i + 2) == 0x81 || byte_at(s, i + 2) == 0x9F)
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

// The code point that ends just before s[end], and where it begins.
char32_t code_point_before(std::string_view s, std::size_t& end) {
  std::size_t start = end;
  while (start > 0 && (byte_at(s, start - 1) & 0xC0) == 0x80 && end - start < 3) --start;
  if (start > 0) --start;
  std::size_t pos = start;
  const char32_t c = next_code_point(s, pos);
  end = start;
  return c;
}

bool is_letter(char32_t c) { return g_unichar_isalpha(static_cast<gunichar>(c)); }
bool is_upper(char32_t c) { return g_unichar_isupper(static_cast<gunichar>(c)); }
bool is_lower(char32_t c) { return g_unichar_islower(static_cast<gunichar>(c)); }
bool is_digit(char32_t c) { return g_unichar_isdigit(static_cast<gunichar>(c)); }

// Abbreviations after which a sentence goes on, and what must follow for it
// to go on: titles stand before a name, whatever its case; "etc." and the
// like end a sentence unless a lower-case word or a number follows.
enum class Follows { anything, lower_or_number, number };
struct Abbreviation {
  std::string_view word;
  Follows follows;
};
constexpr Abbreviation kAbbreviations[] = {
    {"Mr", Follows::anything},         {"Mrs", Follows::anything},       {"Ms", Follows::anything},
    {"Messrs", Follows::anything},     {"Mme", Follows::anything},       {"Mlle", Follows::anything},
    {"Dr", Follows::anything},         {"Prof", Follows::anything},      {"Rev", Follows::anything},
    {"St", Follows::anything},         {"Mt", Follows::anything},        {"Capt", Follows::anything},
    {"Col", Follows::anything},        {"Lt", Follows::anything},        {"Sgt", Follows::anything},
    {"Gen", Follows::anything},        {"Hon", Follows::anything},       {"vs", Follows::anything},
    {"e.g", Follows::anything},        {"i.e", Follows::anything},       {"cf", Follows::anything},
    {"viz", Follows::anything},        {"Jr", Follows::lower_or_number}, {"Sr", Follows::lower_or_number},
    {"etc", Follows::lower_or_number}, {"al", Follows::lower_or_number}, {"approx", Follows::lower_or_number},
    {"ca", Follows::number},           {"No", Follows::number},          {"Nos", Follows::number},
    {"Vol", Follows::number},          {"vol", Follows::number},         {"pp", Follows::number},
    {"p", Follows::number},            {"Ch", Follows::number},          {"ch", Follows::number},
    {"Fig", Follows::number},          {"fig", Follows::number},
};

// Whether word equals an abbreviation as written, or in capitals ("MR.").
bool spells(std::string_view word, std::string_view abbreviation) {
  if (word == abbreviation) return true;
  if (word.size() != abbreviation.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != g_ascii_toupper(abbreviation[i])) return false;
  }
  return true;
}

// Whether the full stop at text[dot], followed by whitespace up to `next`,
// ends an abbreviation after which the sentence goes on.
bool continues_after_abbreviation(std::string_view text, std::size_t dot, std::size_t next) {
  // The word before the stop: letters, and full stops between them ("e.g").
  constexpr std::size_t kLongest = 8;
  std::size_t start = dot;
  std::size_t letters = 0;
  std::size_t stops = 0;
  bool upper_initial = false;
  while (start > 0 && letters <= kLongest) {
    std::size_t at = start;
    const char32_t c = code_point_before(text, at);
    if (c == U'.' && letters > 0) {
      ++stops;
      start = at;
      continue;
    }
    if (!is_letter(c)) break;
    upper_initial = is_upper(c);
    ++letters;
    start = at;
  }
  if (letters == 0 || letters > kLongest || text[start] == '.') return false;
  // A digit joins it to the number before: "3.Mr" is no abbreviation.
  if (start > 0) {
    std::size_t at = start;
    if (is_digit(code_point_before(text, at))) return false;
  }
  const std::string_view word = text.substr(start, dot - start);

  // What follows the whitespace.
  std::size_t pos = next;
  char32_t following = 0;
  while (pos < text.size()) {
    following = next_code_point(text, pos);
    if (!is_whitespace(following) || following == U'\n') break;
  }
  if (following == 0 || following == U'\n' || is_whitespace(following)) return false;

  for (const Abbreviation& a : kAbbreviations) {
    if (!spells(word, a.word)) continue;
    switch (a.follows) {
      case Follows::anything: return is_letter(following) || is_digit(following) || following == U'(';
      case Follows::lower_or_number: return is_lower(following) || is_digit(following);
      case Follows::number: return is_digit(following);
    }
  }
  // Initials written together ("J.R.R.", "A.D.", "N.E.", "P.M.") stand
  // before whatever their sentence goes on with.
  if (letters > 1) {
    return stops + 1 == letters && (is_letter(following) || is_digit(following) || following == U'(');
  }
  // One initial ("J.", "Ж.") before another initial or a name; "I" is more
  // often the word that ends a sentence than an initial.
  return upper_initial && word != "I" && is_upper(following);
}

}  // namespace

std::vector<std::string> split_sentences(std::string_view text, SentenceRules rules) {
  // First the cut positions, then the sentences: the result is allocated
  // once at its final size instead of being moved on every growth.
  std::vector<std::size_t> cuts;
  cuts.reserve(text.size() / 32 + 1);
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight bytes at a time past those at which no delimiter begins.
    if (n - i >= 8) {
      const std::uint64_t word = lanes::load(text.data() + i);
      const std::uint64_t starts = lanes::equal(word, '\n') | lanes::equal(word, '.') | lanes::equal(word, '?') |
                                   lanes::equal(word, '!') | lanes::equal(word, 0xE3) | lanes::equal(word, 0xEF);
      if (starts == 0) {
        i += 8;
        continue;
      }
      i += lanes::first(starts);
    }
    if (kByteClass[byte_at(text, i)] == kPlain) {
      ++i;
      continue;
    }
    const std::size_t length = delimiter_length(text, i);
    if (length == 0 || (rules != SentenceRules::every_full_stop && text[i] == '.' && length > 1 &&
                        continues_after_abbreviation(text, i, i + length))) {
      ++i;
      continue;
    }
    i += length;
    cuts.push_back(i);
  }
  const std::size_t last = cuts.empty() ? 0 : cuts.back();
  const bool keep_rest = !is_blank(text.substr(last));

  std::vector<std::string> sentences;
  sentences.reserve(cuts.size() + (keep_rest ? 1 : 0));
  std::size_t start = 0;
  for (const std::size_t cut : cuts) {
    sentences.emplace_back(text.data() + start, cut - start);
    start = cut;
  }
  if (keep_rest) sentences.emplace_back(text.substr(last));
  return sentences;
}

bool has_words(std::string_view sentence) {
  std::size_t pos = 0;
  while (pos < sentence.size()) {
    // Ideographs are letters to Unicode (Lo), and so are kana and Hangul;
    // the number classes take in 〇 and the circled and Roman numerals,
    // which a voice reads. Punctuation, symbols, marks and spaces are left.
    switch (g_unichar_type(static_cast<gunichar>(next_code_point(sentence, pos)))) {
      case G_UNICODE_LOWERCASE_LETTER:
      case G_UNICODE_MODIFIER_LETTER:
      case G_UNICODE_OTHER_LETTER:
      case G_UNICODE_TITLECASE_LETTER:
      case G_UNICODE_UPPERCASE_LETTER:
      case G_UNICODE_DECIMAL_NUMBER:
      case G_UNICODE_LETTER_NUMBER:
      case G_UNICODE_OTHER_NUMBER:
        return true;
      default:
        break;
    }
  }
  return false;
}

std::size_t sentence_with_words_at(const std::vector<std::string>& sentences, std::size_t from) {
  for (std::size_t i = from; i < sentences.size(); ++i) {
    if (has_words(sentences[i])) return i;
  }
  for (std::size_t i = std::min(from, sentences.size()); i-- > 0;) {
    if (has_words(sentences[i])) return i;
  }
  return from;
}

std::size_t step_over_sentences_with_words(const std::vector<std::string>& sentences, std::size_t from,
                                           long long n) {
  std::size_t at = from;
  for (std::size_t i = from; n > 0 && ++i < sentences.size();) {
    if (has_words(sentences[i])) {
      at = i;
      --n;
    }
  }
  for (std::size_t i = std::min(from, sentences.size()); n < 0 && i-- > 0;) {
    if (has_words(sentences[i])) {
      at = i;
      ++n;
    }
  }
  return at;
}

}  // namespace owlore
