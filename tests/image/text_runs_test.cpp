#include <gtest/gtest.h>

#include "core/image/icu_support.h"
#include "core/image/text_runs.h"

namespace owlore {
namespace {

struct RunCase {
  const char* text;
  TextDirection base;
  std::vector<TextRun> runs;  // left to right
};

bool same(const std::vector<TextRun>& a, const std::vector<TextRun>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].right_to_left != b[i].right_to_left ||
        a[i].script != b[i].script) {
      return false;
    }
  }
  return true;
}

std::string describe(const std::vector<TextRun>& runs) {
  std::string out;
  for (const TextRun& r : runs) {
    char tag[5] = {};
    hb_tag_to_string(hb_script_to_iso15924_tag(r.script), tag);
    out += "[" + std::to_string(r.start) + "," + std::to_string(r.end) + (r.right_to_left ? " rtl " : " ltr ") +
           (r.script == HB_SCRIPT_INVALID ? "none" : tag) + "]";
  }
  return out;
}

constexpr TextDirection kAuto = TextDirection::automatic;
constexpr TextDirection kRtl = TextDirection::right_to_left;

TEST(Itemise, RunsOfOneDirectionAndScriptFromLeftToRight) {
  const RunCase cases[] = {
      {"", kAuto, {}},
      {"The Quiet House", kAuto, {{0, 15, false, HB_SCRIPT_LATIN}}},
      // Han and kana stay one run, as a Japanese line always was.
      {"静かな家の物語", kAuto, {{0, 7, false, HB_SCRIPT_HAN}}},
      {"שלום עולם", kAuto, {{0, 9, true, HB_SCRIPT_HEBREW}}},
      // Digits keep their order inside right-to-left text and are drawn to its left.
      {"عام 1984", kAuto, {{4, 8, false, HB_SCRIPT_INVALID}, {0, 4, true, HB_SCRIPT_ARABIC}}},
      {"Hindi हिन्दी", kAuto, {{0, 6, false, HB_SCRIPT_LATIN}, {6, 12, false, HB_SCRIPT_DEVANAGARI}}},
      // Two right-to-left scripts: the one read first is drawn on the right.
      {"سلام שלום", kAuto, {{5, 9, true, HB_SCRIPT_HEBREW}, {0, 5, true, HB_SCRIPT_ARABIC}}},
      // A Latin word opening a line: on the left in a left-to-right paragraph,
      // on the right in a right-to-left one, where the space joins the Arabic.
      {"iPhone الجديد", kAuto, {{0, 7, false, HB_SCRIPT_LATIN}, {7, 13, true, HB_SCRIPT_ARABIC}}},
      {"iPhone الجديد", kRtl, {{6, 13, true, HB_SCRIPT_ARABIC}, {0, 6, false, HB_SCRIPT_LATIN}}},
      // Characters outside the basic plane count once.
      {"𠮷野家", kAuto, {{0, 3, false, HB_SCRIPT_HAN}}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<TextRun> runs = itemise(decode_code_points(c.text), c.base);
    EXPECT_TRUE(same(runs, c.runs)) << "got " << describe(runs) << ", want " << describe(c.runs);
  }
}

TEST(ParagraphDirection, FollowsTheFirstStrongLetter) {
  const std::pair<const char*, TextDirection> cases[] = {
      {"Jane Austen", TextDirection::left_to_right},
      {"夏目 漱石", TextDirection::left_to_right},
      {"نجيب محفوظ", TextDirection::right_to_left},
      {"1984 שלום", TextDirection::right_to_left},
      {"שלום abc", TextDirection::right_to_left},
      {"abc שלום", TextDirection::left_to_right},
      {"1984", TextDirection::left_to_right},
      {"", TextDirection::left_to_right},
  };
  for (const auto& [text, direction] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(paragraph_direction(decode_code_points(text)), direction);
  }
}

}  // namespace
}  // namespace owlore
