#include "core/image/text_runs.h"

#include <algorithm>

#include "core/image/icu_support.h"

namespace owlore {
namespace {

bool is_shared(hb_script_t script) {
  return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN;
}

// Scripts that stay in one run with each other. A Japanese line shaped as one
// piece is shaped exactly as the whole line was before lines were divided.
hb_script_t script_family(hb_script_t script) {
  switch (script) {
    case HB_SCRIPT_HIRAGANA:
    case HB_SCRIPT_KATAKANA:
    case HB_SCRIPT_BOPOMOFO:
      return HB_SCRIPT_HAN;
    default:
      return script;
  }
}

// Appends the script runs of text[start, end), all of one direction, in the
// order they are drawn: reversed for a right-to-left stretch.
void append_script_runs(std::u32string_view text, std::size_t start, std::size_t end, bool rtl,
                        std::vector<TextRun>& out) {
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  std::vector<TextRun> runs;
  TextRun current{start, start, rtl, HB_SCRIPT_INVALID};
  for (std::size_t i = start; i < end; ++i) {
    const hb_script_t script = hb_unicode_script(unicode, static_cast<hb_codepoint_t>(text[i]));
    if (!is_shared(script)) {
      if (current.script == HB_SCRIPT_INVALID) {
        current.script = script;
      } else if (script_family(script) != script_family(current.script)) {
        // Shared characters between two scripts stay with the one before them.
        current.end = i;
        runs.push_back(current);
        current = TextRun{i, i, rtl, script};
      }
    }
  }
  current.end = end;
  if (current.end > current.start) runs.push_back(current);
  if (rtl) std::reverse(runs.begin(), runs.end());
  out.insert(out.end(), runs.begin(), runs.end());
}

}  // namespace

TextDirection paragraph_direction(std::u32string_view text) {
  const Utf16Text utf16(text);
  return ubidi_getBaseDirection(utf16.data(), utf16.length()) == UBIDI_RTL ? TextDirection::right_to_left
                                                                           : TextDirection::left_to_right;
}

std::vector<TextRun> itemise(std::u32string_view text, TextDirection base) {
  std::vector<TextRun> runs;
  if (text.empty()) return runs;
  const Utf16Text utf16(text);
  UErrorCode status = U_ZERO_ERROR;
  BidiPtr bidi(ubidi_openSized(utf16.length(), 0, &status));
  check_icu(status, "cannot order the text");
  const UBiDiLevel level = base == TextDirection::left_to_right   ? UBiDiLevel{0}
                           : base == TextDirection::right_to_left ? UBiDiLevel{1}
                                                                  : UBiDiLevel{UBIDI_DEFAULT_LTR};
  ubidi_setPara(bidi.get(), utf16.data(), utf16.length(), level, nullptr, &status);
  check_icu(status, "cannot order the text");
  const std::int32_t count = ubidi_countRuns(bidi.get(), &status);
  check_icu(status, "cannot order the text");
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t start = 0, length = 0;
    const UBiDiDirection direction = ubidi_getVisualRun(bidi.get(), i, &start, &length);
    append_script_runs(text, utf16.index(start), utf16.index(start + length), direction == UBIDI_RTL, runs);
  }
  return runs;
}

}  // namespace owlore
