#include "core/metadata/text_encoding.h"

#include <glib.h>
#include <uchardet.h>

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

// Unicode with a byte-order mark: the encoding that reads the mark as U+FEFF.
const char* unicode_by_mark(std::string_view bytes) {
  const auto starts = [&](std::string_view mark) { return bytes.starts_with(mark); };
  using namespace std::string_view_literals;
  if (starts("\xFF\xFE\x00\x00"sv)) return "UTF-32LE";
  if (starts("\x00\x00\xFE\xFF"sv)) return "UTF-32BE";
  if (starts("\xFF\xFE"sv)) return "UTF-16LE";
  if (starts("\xFE\xFF"sv)) return "UTF-16BE";
  return nullptr;
}

// The encoding uchardet names for the bytes; empty when it names none.
std::string detected_encoding(std::string_view bytes) {
  const std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(),
                                                                                         &uchardet_delete);
  if (!detector) return {};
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

DecodedText as_utf8(std::string_view bytes) { return {sanitize_utf8(bytes), "UTF-8"}; }

}  // namespace

DecodedText decode_text_file(std::string_view bytes) {
  if (const char* unicode = unicode_by_mark(bytes)) {
    const std::size_t unit = std::string_view(unicode).starts_with("UTF-32") ? 4 : 2;
    // A file cut short in its last character keeps the characters before.
    if (std::optional<std::string> text = convert(bytes.substr(0, bytes.size() - bytes.size() % unit), unicode)) {
      return {std::move(*text), unicode};
    }
  }
  const Utf8Tally tally = tally_utf8(bytes);
  if (tally.stray == 0 || tally.sequences >= tally.stray) return as_utf8(bytes);

  const std::string detected = detected_encoding(bytes);
  if (detected.empty() || detected == "ascii" || detected == "utf-8") return as_utf8(bytes);
  if (!is_multi_byte(detected) && tally.high < kSingleByteEvidence) return as_utf8(bytes);
  const std::string name = iconv_name(detected);
  std::optional<std::string> text = convert(bytes, name.c_str());
  if (!text && name != detected) text = convert(bytes, detected.c_str());
  if (!text) return as_utf8(bytes);
  return {std::move(*text), name};
}

}  // namespace owlore
