/*
 * Runs to_lower over a table of pairs: ASCII, accented Latin, Greek, Cyrillic and fullwidth
 * letters become lower case, while kanji, punctuation and malformed bytes come back unchanged.
 */
#include <gtest/gtest.h>

#include "core/base/text.h"

namespace owlore {
namespace {

TEST(ToLower, MapsEveryCodePointAndKeepsTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"IMAGES/COVER.JPG", "images/cover.jpg"},
      {"Ä\u00D6Ü-\u0130", "äöü-i"},
      {"\u0391\u0392\u0393 \u0416 \uFF23\uFF2F\uFF36", "\u03B1\u03B2\u03B3 \u0436 \uFF43\uFF4F\uFF56"},
      {"表紙.PNG", "表紙.png"},
      {"\xFF" "AB\xC3", "\xFF" "ab\xC3"},
      {"", ""},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(to_lower(text), lower) << text;
}

}  // namespace
}  // namespace owlore
