#include "core/metadata/text_encoding.h"

#include <glib.h>
#include <uchardet.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>

#include "core/base/text.h"

namespace owlore {

namespace {

// A guess from letter statistics needs letters to count: below this many
// bytes outside ASCII, a single-byte encoding that uchardet names is no more
// likely than a few damaged bytes in a UTF-8 file (measured: uchardet 0.0.7
// calls a 40-byte English line with one stray byte WINDOWS-1250, and one
// with two MAC-CENTRALEUROPE).
constexpr std::size_t kSingleByteEvidence = 8;

struct Utf8Tally {
  std::size_t sequences = 0;  // well-formed sequences of two bytes or more
  std::size_t stray = 0;      // bytes that belong to no well-formed sequence
  std::size_t high = 0;       // bytes outside ASCII
};

Utf8Tally tally_utf8(std::string_view bytes) {
  Utf8Tally tally;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    next_code_point(bytes, pos);
    tally.high += pos - start;
    if (pos - start == 1) {
      ++tally.stray;
    } else {
      ++tally.sequences;
    }
  }
  return tally;
}

// The whole input converted to UTF-8, or nothing when any of it does not
// convert (an invalid or cut-off sequence, an encoding iconv lacks).
std::optional<std::string> convert(std::string_view bytes, const char* from) {
  gsize written = 0;
  GError* error = nullptr;
  gchar* out = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", from, nullptr, &written, &error);
  if (!out) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::string text(out, written);
  g_free(out);
  return text;
}

// Unicode with a byte-order mark: the encoding that the mark announces.
const char* unicode_by_mark(std::string_view bytes) {
  const auto starts = [&](std::string_view mark) { return bytes.starts_with(mark); };
  using namespace std::string_view_literals;
  if (starts("\xFF\xFE\x00\x00"sv)) return "UTF-32LE";
  if (starts("\x00\x00\xFE\xFF"sv)) return "UTF-32BE";
  if (starts("\xFF\xFE"sv)) return "UTF-16LE";
  if (starts("\xFE\xFF"sv)) return "UTF-16BE";
  return nullptr;
}

// UTF-16 or UTF-32 (the name says which, and the byte order) as UTF-8,
// without the byte-order marks at the start. A surrogate without its partner,
// or a value that is no code point, becomes U+FFFD and the rest reads on;
// a last unit cut short is dropped. Written here because iconv, and GLib's
// own converters, give up on the whole file at the first such unit: one
// damaged character in a UTF-16 book would then have the file read byte by
// byte, NULs between its letters.
std::string decode_unicode(std::string_view bytes, std::string_view name) {
  const std::size_t unit = name.starts_with("UTF-32") ? 4 : 2;
  const bool big_endian = name.ends_with("BE");
  const auto unit_at = [&](std::size_t pos) {
    char32_t value = 0;
    for (std::size_t i = 0; i < unit; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[pos + (big_endian ? i : unit - 1 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  };
  std::string out;
  out.reserve(bytes.size() / unit * 3 / 2);
  const std::size_t end = bytes.size() - bytes.size() % unit;
  std::size_t pos = 0;
  // A file made by joining two keeps the second one's mark after the first.
  while (pos < end && unit_at(pos) == 0xFEFF) pos += unit;
  for (; pos < end; pos += unit) {
    char32_t c = unit_at(pos);
    if (unit == 2 && c >= 0xD800 && c <= 0xDBFF && pos + 2 < end) {
      const char32_t low = unit_at(pos + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        pos += 2;
      }
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    append_utf8(out, c);
  }
  return out;
}

// uchardet's guess settles within the first few hundred kilobytes of any
// real text; more only costs time (a 300 MB file took seconds).
constexpr std::size_t kDetectionSample = std::size_t{1} << 20;

// The encoding uchardet names for the bytes; empty when it names none.
std::string detected_encoding(std::string_view bytes) {
  const std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(),
                                                                                         &uchardet_delete);
  if (!detector) return {};
  bytes = bytes.substr(0, kDetectionSample);
  if (uchardet_handle_data(detector.get(), bytes.data(), bytes.size()) != 0) return {};
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  return name ? to_lower(name) : std::string();
}

// The encodings whose guess rests on the structure of multi-byte sequences,
// which text in another encoding rarely satisfies throughout.
bool is_multi_byte(std::string_view name) {
  static constexpr std::string_view kMultiByte[] = {"shift_jis", "euc-jp", "euc-kr", "euc-tw", "gb18030",
                                                    "big5",      "uhc",    "iso-2022-jp", "iso-2022-kr",
                                                    "iso-2022-cn", "hz-gb-2312"};
  for (std::string_view known : kMultiByte) {
    if (name == known) return true;
  }
  return false;
}

// What iconv should read for the name uchardet gives: the encoding as
// Windows wrote it where Windows extended the standard, since that is where
// such files come from (Aozora Bunko's Shift_JIS holds Microsoft's circled
// numbers and Roman numerals; ISO-8859-1 text from Windows holds curly
// quotes in 0x80..0x9F).
std::string iconv_name(const std::string& detected) {
  if (detected == "shift_jis") return "CP932";
  if (detected == "euc-kr" || detected == "uhc") return "CP949";
  if (detected == "big5") return "CP950";
  if (detected == "iso-8859-1") return "WINDOWS-1252";
  if (detected == "gb2312") return "GB18030";
  std::string upper = detected;
  for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
  return upper;
}

// The single-byte code pages of Central and Eastern Europe, as uchardet
// names them. Its letter statistics are easily misled by Western text:
// English with Windows' curly quotes and a French line in Windows-1252 is
// called WINDOWS-1250 or MAC-CENTRALEUROPE, and "Hélène" reads "Hélčne".
bool is_central_european(std::string_view name) {
  static constexpr std::string_view kCentral[] = {"windows-1250", "iso-8859-2",  "mac-centraleurope", "ibm852",
                                                  "iso-8859-16",  "iso-8859-13", "windows-1257",      "iso-8859-4",
                                                  "iso-8859-3"};
  return std::find(std::begin(kCentral), std::end(kCentral), name) != std::end(kCentral);
}

// The letters beyond ASCII of the Western European languages that
// Windows-1252 serves, in lower case.
constexpr std::u32string_view kWesternAlphabets[] = {
    U"àâæçéèêëîïôœùûüÿ",  // French
    U"äöüß",              // German
    U"áéíñóúü",           // Spanish
    U"áâãàçéêíóôõúü",     // Portuguese
    U"àèéìíîòóùú",        // Italian
    U"àçèéíïòóúü",        // Catalan
    U"áéèëïöüó",          // Dutch
    U"æøåéó",             // Danish and Norwegian
    U"åäöé",              // Swedish and Finnish
    U"áðéíóúýþæö",        // Icelandic
};

// The character a single byte stands for in an encoding; 0 where the
// encoding leaves the byte undefined.
std::array<char32_t, 256> byte_table(const char* encoding) {
  std::array<char32_t, 256> table{};
  for (int b = 0x80; b < 0x100; ++b) {
    const char byte = static_cast<char>(b);
    if (const auto one = convert(std::string_view(&byte, 1), encoding)) {
      std::size_t pos = 0;
      table[static_cast<std::size_t>(b)] = next_code_point(*one, pos);
    }
  }
  return table;
}

bool is_letter(char32_t c) { return c != 0 && g_unichar_isalpha(static_cast<gunichar>(c)); }

// Whether text that uchardet calls Central European (detected) is better
// read as Windows-1252: read so, its letters beyond ASCII are only those
// that one or two Western languages use together (French and German names
// in English prose), and where the two readings disagree it never has a
// symbol right after a letter where the other has a letter (Polish "ma³y"
// for "mały"). Czech and Slovak keep their code page by their š and ž,
// which Windows-1252 has too but no Western language uses, Polish by its
// ą, ł and ż, Hungarian by ő and ű beside ö, Romanian by ş and ţ.
bool reads_as_western(std::string_view bytes, const std::string& detected) {
  const auto western = byte_table("WINDOWS-1252");
  const auto central = byte_table(iconv_name(detected).c_str());
  std::u32string letters;
  char32_t before = 0;
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    const char32_t w = b < 0x80 ? b : western[b];
    if (b >= 0x80 && is_letter(w)) {
      const auto lower = static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(w)));
      if (letters.find(lower) == std::u32string::npos) letters.push_back(lower);
    } else if (b >= 0x80 && w != central[b]) {
      if (w == 0) return false;
      if (is_letter(central[b]) && is_letter(before)) {
        switch (g_unichar_type(static_cast<gunichar>(w))) {
          case G_UNICODE_DASH_PUNCTUATION:
          case G_UNICODE_INITIAL_PUNCTUATION:
          case G_UNICODE_FINAL_PUNCTUATION:
          case G_UNICODE_SPACE_SEPARATOR:
            break;  // an apostrophe or a dash stands between letters in any language
          default:
            return false;
        }
      }
    }
    before = w;
  }
  const auto used_by = [](std::u32string_view alphabet, char32_t c) {
    return alphabet.find(c) != std::u32string_view::npos;
  };
  for (std::u32string_view first : kWesternAlphabets) {
    for (std::u32string_view second : kWesternAlphabets) {
      if (std::all_of(letters.begin(), letters.end(),
                      [&](char32_t c) { return used_by(first, c) || used_by(second, c); })) {
        return true;
      }
    }
  }
  return false;
}

// UTF-8 as it is, but for what clean_text takes out; a clean text (nearly
// every book) is kept without a copy.
DecodedText as_utf8(std::string&& bytes) {
  if (is_clean_text(bytes)) return {std::move(bytes), "UTF-8"};
  return {clean_text(bytes), "UTF-8"};
}

DecodedText decoded(std::string&& bytes) {
  if (const char* unicode = unicode_by_mark(bytes)) return {decode_unicode(bytes, unicode), unicode};
  const Utf8Tally tally = tally_utf8(bytes);
  if (tally.stray == 0 || tally.sequences >= tally.stray) return as_utf8(std::move(bytes));

  const std::string detected = detected_encoding(bytes);
  if (detected.empty() || detected == "ascii" || detected == "utf-8") return as_utf8(std::move(bytes));
  if (!is_multi_byte(detected) && tally.high < kSingleByteEvidence) return as_utf8(std::move(bytes));
  const std::string name =
      is_central_european(detected) && reads_as_western(bytes, detected) ? "WINDOWS-1252" : iconv_name(detected);
  // UTF-16 without a byte-order mark, as uchardet recognises it.
  if (name == "UTF-16LE" || name == "UTF-16BE" || name == "UTF-32LE" || name == "UTF-32BE") {
    return {decode_unicode(bytes, name), name};
  }
  std::optional<std::string> text = convert(bytes, name.c_str());
  if (!text && name != detected) text = convert(bytes, detected.c_str());
  if (!text) return as_utf8(std::move(bytes));
  return {std::move(*text), name};
}

}  // namespace

DecodedText decode_text_file(std::string bytes) {
  DecodedText text = decoded(std::move(bytes));
  // What a converter gave is well formed, but may hold controls and
  // noncharacters as any file may (UTF-8 was cleaned as it was taken).
  if (text.encoding != "UTF-8" && !is_clean_text(text.text)) text.text = clean_text(text.text);
  return text;
}

}  // namespace owlore
