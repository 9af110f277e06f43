#include "core/metadata/reader_limits.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace owlore {

namespace {

// Elements that never contain others, and elements that a start tag of
// their own kind (or of a sibling kind) closes, so that a run of them does
// not nest however many there are.
constexpr std::array<std::string_view, 33> kFlatElements = {
    "area", "base",   "br",       "col",  "embed",  "hr",     "img",   "input",    "link", "meta",  "param",
    "source", "track", "wbr",     "p",    "li",     "dt",     "dd",    "option",   "optgroup", "tr", "td",
    "th",   "tbody",  "thead",    "tfoot", "rb",    "rt",     "rtc",   "rp",       "colgroup", "caption", "frame",
};

bool is_flat(std::string_view name) {
  return std::find(kFlatElements.begin(), kFlatElements.end(), name) != kFlatElements.end();
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
}

}  // namespace

std::size_t markup_depth(std::string_view markup) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::string name;
  std::size_t pos = 0;
  // The next '>' at or after pos, found once for all the tags before it:
  // markup of many tags without one must not be scanned to its end per tag.
  std::size_t next_close = 0;
  while ((pos = markup.find('<', pos)) != std::string_view::npos) {
    ++pos;
    if (markup.substr(pos).starts_with("!--")) {
      const std::size_t end = markup.find("-->", pos + 3);
      pos = end == std::string_view::npos ? markup.size() : end + 3;
      continue;
    }
    const bool closing = pos < markup.size() && markup[pos] == '/';
    if (closing) ++pos;
    if (pos >= markup.size() || !std::isalpha(static_cast<unsigned char>(markup[pos]))) continue;
    name.clear();
    while (pos < markup.size() && is_name_char(markup[pos])) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(markup[pos])));
      ++pos;
    }
    // A local name after a prefix decides, as it does for the HTML layer.
    if (const auto colon = name.rfind(':'); colon != std::string::npos) name.erase(0, colon + 1);
    if (next_close != std::string_view::npos && next_close < pos) next_close = markup.find('>', pos);
    const std::size_t end = next_close;
    const bool self_closed = end != std::string_view::npos && end > pos && markup[end - 1] == '/';
    if (end != std::string_view::npos) pos = end + 1;
    if (is_flat(name) || self_closed) continue;
    if (closing) {
      if (depth > 0) --depth;
    } else {
      deepest = std::max(deepest, ++depth);
    }
  }
  return deepest;
}

}  // namespace owlore
