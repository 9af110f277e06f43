#include "core/speech/worker/japanese_reading.h"

#include <mecab.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/base/text.h"

namespace owlore::synth {

namespace {

const std::array<const char*, 10> kDigits = {"", "イチ", "ニ", "サン", "ヨン", "ゴ", "ロク", "ナナ", "ハチ", "キュウ"};

// 0..9999.
std::string below_10000(unsigned n) {
  static const std::array<const char*, 10> thousands = {"",         "セン",   "ニセン", "サンゼン", "ヨンセン",
                                                        "ゴセン",   "ロクセン", "ナナセン", "ハッセン", "キュウセン"};
  static const std::array<const char*, 10> hundreds = {"",          "ヒャク",   "ニヒャク",   "サンビャク", "ヨンヒャク",
                                                       "ゴヒャク", "ロッピャク", "ナナヒャク", "ハッピャク", "キュウヒャク"};
  std::string out = thousands[n / 1000];
  out += hundreds[n / 100 % 10];
  const unsigned tens = n / 10 % 10;
  if (tens > 1) out += kDigits[tens];
  if (tens > 0) out += "ジュウ";
  out += kDigits[n % 10];
  return out;
}

std::vector<std::string> split(const char* feature) {
  std::vector<std::string> fields;
  std::string_view rest = feature ? feature : "";
  while (true) {
    const auto comma = rest.find(',');
    fields.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return fields;
}

// ipadic features: POS, POS detail 1..3, conjugation type and form, base
// form, reading, pronunciation. The pronunciation says は (particle) as ワ.
struct Token {
  std::string surface;
  std::string pos_detail;  // "数", "助数詞", ...
  std::string pronunciation;  // empty when the dictionary has none
};

std::optional<std::uint64_t> digit_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return c - U'0';
  if (c >= U'０' && c <= U'９') return c - U'０';
  static const std::u32string kanji = U"〇一二三四五六七八九";
  if (const auto i = kanji.find(c); i != std::u32string::npos) return i;
  return std::nullopt;
}

std::optional<std::uint64_t> unit_value(char32_t c) {
  switch (c) {
    case U'十': return 10;
    case U'百': return 100;
    case U'千': return 1000;
    case U'万': return 10000;
    case U'億': return 100000000;
    default: return std::nullopt;
  }
}

// A written number: Arabic digits (with thousands commas) or kanji numerals,
// positional (二〇二四) or with units (三千五百). nullopt when it is none.
std::optional<std::uint64_t> number_value(const std::u32string& s) {
  if (s.empty()) return std::nullopt;
  bool has_unit = false;
  for (char32_t c : s) has_unit = has_unit || unit_value(c).has_value();
  std::uint64_t total = 0, section = 0, digits = 0;
  bool any = false;
  for (char32_t c : s) {
    if (c == U',' || c == U'，') continue;
    if (const auto d = digit_value(c)) {
      if (digits > 100000000000000ull) return std::nullopt;
      digits = has_unit ? *d : digits * 10 + *d;
      any = true;
    } else if (const auto u = unit_value(c); u && has_unit) {
      if (*u >= 10000) {
        total += (section + digits) * *u;
        section = 0;
      } else {
        section += (any && digits ? digits : 1) * *u;
      }
      digits = 0;
      any = true;
    } else {
      return std::nullopt;
    }
  }
  if (!any) return std::nullopt;
  return total + section + digits;
}

// A counter's reading after a number whose last spoken part is `last`
// (1..9, or 10, 100, 1000 for a round tail).
struct Counter {
  const char* counter;
  const char* plain;     // ホン
  const char* geminate;  // ポン, after イッ, ロッ, ハッ, ジュッ, ヒャッ
  const char* after3;    // ボン
  bool six_geminates;
};
const Counter kCounters[] = {
    {"本", "ホン", "ポン", "ボン", true},   {"匹", "ヒキ", "ピキ", "ビキ", true}, {"杯", "ハイ", "パイ", "バイ", true},
    {"分", "フン", "プン", "プン", true},   {"個", "コ", "コ", "コ", true},       {"回", "カイ", "カイ", "カイ", true},
    {"階", "カイ", "カイ", "ガイ", true},   {"歳", "サイ", "サイ", "サイ", false}, {"才", "サイ", "サイ", "サイ", false},
    {"冊", "サツ", "サツ", "サツ", false},  {"件", "ケン", "ケン", "ケン", true}, {"軒", "ケン", "ケン", "ゲン", true},
    {"頭", "トウ", "トウ", "トウ", false},  {"通", "ツウ", "ツウ", "ツウ", false},
};

// The number's reading with the sound changes that its counter brings, or
// nullopt when the counter has no rule here.
std::optional<std::string> counted(std::uint64_t n, const std::string& counter) {
  const unsigned last = n % 10;
  const std::uint64_t head = n - last;
  auto with_head = [&](std::uint64_t rest, const std::string& tail) {
    return (rest ? japanese_number(rest) : std::string()) + tail;
  };
  if (counter == "人") {
    if (n == 1) return "ヒトリ";
    if (n == 2) return "フタリ";
    if (last == 4 && n % 100 != 14) return with_head(head, "ヨニン");
    return japanese_number(n) + "ニン";
  }
  if (counter == "時" || counter == "月" || counter == "年" || counter == "円") {
    static const std::array<const char*, 10> time_digits = {"", "イチ", "ニ", "サン", "ヨ", "ゴ", "ロク", "シチ", "ハチ", "ク"};
    const char* reading = counter == "時" ? "ジ" : counter == "月" ? "ガツ" : counter == "年" ? "ネン" : "エン";
    if (counter == "月" && last == 4) return with_head(head, "シガツ");
    if (counter != "時" && counter != "月" && (last == 7 || last == 9)) return japanese_number(n) + reading;
    if (last == 0) return japanese_number(n) + reading;
    return with_head(head, std::string(time_digits[last]) + reading);
  }
  for (const Counter& c : kCounters) {
    if (counter != c.counter) continue;
    if (last == 1) return with_head(head, std::string("イッ") + c.geminate);
    if (last == 3) return with_head(head, std::string("サン") + c.after3);
    if (last == 6 && c.six_geminates) return with_head(head, std::string("ロッ") + c.geminate);
    if (last == 8) return with_head(head, std::string("ハッ") + c.geminate);
    if (last == 0 && n % 100 == 10) return with_head(n - 10, std::string("ジュッ") + c.geminate);
    if (last == 0 && n % 1000 == 100 && n < 1000) return std::string("ヒャッ") + c.geminate;
    return japanese_number(n) + c.plain;
  }
  return std::nullopt;
}

}  // namespace

bool is_kanji(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FFFF) || c == U'々' || c == U'〆';
}

std::string japanese_number(std::uint64_t value) {
  if (value == 0) return "レイ";
  if (value >= 10000000000000000ull) {
    std::string out;
    for (char d : std::to_string(value)) out += d == '0' ? "ゼロ" : d == '4' ? "ヨン" : kDigits[d - '0'];
    return out;
  }
  static const std::array<const char*, 4> groups = {"", "マン", "オク", "チョウ"};
  std::string out;
  for (int g = 3; g >= 0; --g) {
    std::uint64_t scale = 1;
    for (int i = 0; i < g; ++i) scale *= 10000;
    const auto part = static_cast<unsigned>(value / scale % 10000);
    if (part == 0) continue;
    // 1000万 is イッセンマン, while a bare 1000 is セン.
    std::string reading = below_10000(part);
    if (g > 0 && part / 1000 == 1) reading = "イッ" + reading;
    if (g > 0 && part == 1) reading = "イチ";
    out += reading + groups[g];
  }
  return out;
}

JapaneseReader::JapaneseReader() : mecab_(mecab_new2("")) {
  if (!mecab_) throw std::runtime_error(std::string("MeCab: ") + mecab_strerror(nullptr));
}

JapaneseReader::~JapaneseReader() { mecab_destroy(mecab_); }

namespace {

// Hiragana as katakana; everything else as it is.
std::string katakana(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    append_utf8(out, (c >= 0x3041 && c <= 0x3096) || c == U'ゝ' || c == U'ゞ' ? c + 0x60 : c);
  }
  return out;
}

// The text with each base for which the book gives a reading replaced by
// that reading. In katakana, so that MeCab takes it as one word of kana
// rather than as particles: the は of a reading はは is not the particle ワ.
std::string with_book_readings(const std::string& text) {
  if (text.find(kAnnotationAnchor) == std::string::npos) return text;
  std::string out;
  for_each_annotation(
      text, [&](std::string_view run) { out += run; },
      [&](std::string_view, std::string_view reading) { out += katakana(reading); });
  return out;
}

// The kana with a voicing mark for c, or c when it takes none: か → が,
// ハ → バ, ウ → ヴ.
char32_t voiced(char32_t c) {
  if (c == U'う') return U'ゔ';
  if (c == U'ウ') return U'ヴ';
  const char32_t h = c >= 0x30A1 && c <= 0x30F6 ? c - 0x60 : c;  // its hiragana
  const bool takes = (h >= U'か' && h <= U'ぢ' && (h - U'か') % 2 == 0) || h == U'つ' || h == U'て' || h == U'と' ||
                     (h >= U'は' && h <= U'ぽ' && (h - U'は') % 3 == 0);
  return takes ? c + 1 : c;
}

// The text with each kana iteration mark (ゝ ゞ ヽ ヾ) spelled out as the
// kana before it, voiced for ゞ and ヾ, and each 々 still left as the
// character before it: a synthesizer says the marks as nothing or as a
// symbol's name. 『こゝろ』 is ココロ.
std::string with_kana_repeated(const std::string& text) {
  static constexpr std::string_view kMarks[] = {"ゝ", "ゞ", "ヽ", "ヾ", "々"};
  bool any = false;
  for (std::string_view mark : kMarks) any = any || text.find(mark) != std::string::npos;
  if (!any) return text;
  std::string out;
  char32_t before = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = next_code_point(text, pos);
    if ((c == U'ゝ' || c == U'ヽ' || c == U'々') && before != 0) {
      c = before;
    } else if ((c == U'ゞ' || c == U'ヾ') && before != 0) {
      c = voiced(before);
    }
    append_utf8(out, c);
    before = c;
  }
  return out;
}

}  // namespace

std::string JapaneseReader::to_kana(const std::string& given) {
  const std::string text = with_book_readings(given);
  std::vector<Token> tokens;
  // MeCab reads the text in pieces up to a line break and drops the breaks,
  // which are only pauses to the synthesizer anyway.
  const mecab_node_t* node = mecab_sparse_tonode(mecab_, text.c_str());
  for (; node; node = node->next) {
    if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) continue;
    const std::vector<std::string> f = split(node->feature);
    Token t;
    t.surface.assign(node->surface, node->length);
    // MeCab drops the blanks before a word; keep them as pauses.
    if (node->rlength > node->length) t.surface.insert(0, " ");
    if (f.size() > 1) t.pos_detail = f[1];
    if (f.size() > 8 && f[8] != "*") t.pronunciation = f[8];
    else if (f.size() > 7 && f[7] != "*") t.pronunciation = f[7];
    tokens.push_back(std::move(t));
  }

  std::string out;
  std::size_t token_start = 0;  // where the last token's reading begins in out
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    // 々 that MeCab reads as a word of its own (安々, 吾々) repeats the
    // reading of the word before it.
    const std::string previous = out.substr(token_start);
    token_start = out.size();
    if (t.surface == "々" || t.surface == " 々") {
      out += trim(previous);
      continue;
    }
    // A run of number tokens, with the counter that follows it.
    std::u32string digits;
    std::size_t j = i;
    std::string lead;
    for (; j < tokens.size(); ++j) {
      std::size_t pos = 0;
      std::u32string cps;
      std::string_view s = tokens[j].surface;
      if (!s.empty() && s.front() == ' ') {
        if (j > i) break;
        lead = " ";
        s.remove_prefix(1);
      }
      while (pos < s.size()) cps.push_back(next_code_point(s, pos));
      if (!number_value(cps) && !(j > i && (cps == U"," || cps == U"，"))) break;
      digits += cps;
    }
    if (j > i && !digits.empty() && (digits.back() == U',' || digits.back() == U'，')) {
      digits.pop_back();
      --j;
    }
    if (const auto value = j > i ? number_value(digits) : std::nullopt) {
      out += lead;
      if (j < tokens.size() && tokens[j].surface.front() != ' ') {
        if (const auto reading = counted(*value, tokens[j].surface)) {
          out += *reading;
          i = j;
          continue;
        }
      }
      out += japanese_number(*value);
      i = j - 1;
      continue;
    }

    bool has_kanji = false, has_kana = false;
    std::size_t pos = 0;
    while (pos < t.surface.size()) {
      const char32_t c = next_code_point(t.surface, pos);
      has_kanji = has_kanji || is_kanji(c);
      has_kana = has_kana || (c >= 0x3041 && c <= 0x30FA);
    }
    // The pronunciation, not the spelling: the particle は is said ワ.
    if (!has_kanji && (!has_kana || t.pronunciation.empty())) {
      out += t.surface;
    } else if (!t.pronunciation.empty()) {
      if (t.surface.front() == ' ') out += ' ';
      out += t.pronunciation;
    } else {
      // A word the dictionary lacks: its kanji one by one, each as MeCab
      // reads it alone; kana within it stay.
      std::string previous_kanji;
      pos = 0;
      while (pos < t.surface.size()) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(t.surface, pos);
        const std::string ch = t.surface.substr(start, pos - start);
        if (!is_kanji(c)) {
          out += ch;
          continue;
        }
        // 々 inside an unknown word repeats the kanji before it.
        const std::string kanji = c == U'々' && start > 0 ? std::string(previous_kanji) : ch;
        previous_kanji = kanji;
        const mecab_node_t* n = mecab_sparse_tonode(mecab_, kanji.c_str());
        for (; n; n = n->next) {
          if (n->stat == MECAB_BOS_NODE || n->stat == MECAB_EOS_NODE) continue;
          const std::vector<std::string> f = split(n->feature);
          if (f.size() > 8 && f[8] != "*") out += f[8];
          else if (f.size() > 7 && f[7] != "*") out += f[7];
        }
      }
    }
  }
  return with_kana_repeated(out);
}

}  // namespace owlore::synth
