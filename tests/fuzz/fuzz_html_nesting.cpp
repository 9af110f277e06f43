// Long runs of open tags of the kinds the HTML rules treat apart, as a
// hostile book would repeat them: the input picks kinds and counts, up to
// tens of thousands of tags. Whatever the mix, the HTML layer refuses it
// or parses it within its limits, and the estimate bounds the built tree.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/metadata/html.h"
#include "core/metadata/html_shape.h"
#include "core/metadata/reader_limits.h"
#include "tests/fuzz/fuzz_support.h"

using namespace owlore;
using fuzz::check;

namespace {

constexpr std::string_view kPieces[] = {
    "<b>",      "<i class=x>", "<a>",     "<nobr>",   "<font>",     "<rb>",     "<rt>",       "<rp>",
    "<rtc>",    "<ruby>",      "<li>",    "<dd>",     "<dt>",       "<option>", "<optgroup>", "<select>",
    "<td>",     "<th>",        "<tr>",    "<tbody>",  "<table>",    "<caption>", "<colgroup>", "<col>",
    "<p>",      "<div>",       "<span>",  "<svg>",    "<math>",     "<g>",      "<mi>",       "<foreignObject>",
    "<template>", "<form>",    "<button>", "<object>", "<marquee>", "<h1>",     "<pre>",      "<ul>",
    "</p>",     "</b>",        "</div>",  "</table>", "</td>",      "</select>", "</svg>",    "</form>",
    "x",        " ",           "<br>",    "<span/>",  "<!-->",      "</>",      "<textarea>", "</textarea>",
    "<annotation-xml encoding=text/html>", "<desc>", "</a>", "</template>",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string markup;
  // Pairs of bytes: a piece, and how often it repeats (the count grows
  // with the square of the byte, so that most runs are short and a few
  // reach tens of thousands).
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::string_view piece = kPieces[data[i] % std::size(kPieces)];
    const std::size_t count = 1 + std::size_t{data[i + 1]} * data[i + 1] / 2;
    for (std::size_t n = 0; n < count; ++n) markup += piece;
  }
  const HtmlShape shape = estimate_html_shape(markup, kMaxHtmlDepth, kMaxHtmlElements);
  const bool refused = shape.depth > kMaxHtmlDepth || shape.elements > kMaxHtmlElements || shape.unsupported;
  std::unique_ptr<HtmlDocument> html;
  try {
    html = std::make_unique<HtmlDocument>(markup);
  } catch (const HtmlTooComplex&) {
    check(refused, "markup the estimate lets through parses within the limits");
    return 0;
  }
  check(!refused, "markup past the limits is refused");
  check(html->depth() <= shape.depth + 1, "the estimate bounds the depth of the tree");
  check(fuzz::is_utf8(html->text()), "text is valid UTF-8");
  return 0;
}
