// The HTML layer on any markup, as the book reader hands it over: the
// estimate of the tree's shape, the parse, the removals and the text
// queries. The estimate must bound the tree the library builds: a document
// it lets through is never found too deep afterwards.
#include <cstdint>
#include <memory>

#include "core/metadata/html.h"
#include "core/metadata/html_shape.h"
#include "core/metadata/reader_limits.h"
#include "tests/fuzz/fuzz_support.h"

using namespace owlore;
using fuzz::check;

namespace {

void check_refused(const std::string& markup) {
  try {
    HtmlDocument html(markup);
    check(false, "markup past the limits is refused");
  } catch (const HtmlTooComplex&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string markup(reinterpret_cast<const char*>(data), size);
  const HtmlShape shape = estimate_html_shape(markup, kMaxHtmlDepth, kMaxHtmlElements);
  if (shape.depth > kMaxHtmlDepth || shape.elements > kMaxHtmlElements || shape.unsupported) {
    check_refused(markup);
    return 0;
  }
  std::unique_ptr<HtmlDocument> parsed;
  try {
    parsed = std::make_unique<HtmlDocument>(markup);
  } catch (const HtmlTooComplex& e) {
    check(false, "markup the estimate lets through parses within the limits");
  }
  HtmlDocument& html = *parsed;
  // Elements lie at most as deep as the estimate says; text one deeper.
  check(html.depth() <= shape.depth + 1, "the estimate bounds the depth of the tree");
  html.remove_elements({"script", "style"});
  check(fuzz::is_utf8(html.text()), "text is valid UTF-8");
  if (const HtmlDocument::Element heading = html.first_element({"h1", "h2", "h3"})) {
    check(fuzz::is_utf8(html.stripped_text(heading)), "a heading's text is valid UTF-8");
  }

  // Runs set aside come back unchanged.
  if (is_tokenizer_transparent(markup)) {
    HtmlMarkup split;
    split.markup = "<p>";
    append_run_placeholder(split.markup, 0);
    split.markup += "</p>";
    split.runs = markup;
    split.spans.emplace_back(0, markup.size());
    check(expand_runs(split.markup, split) == "<p>" + markup + "</p>", "a placeholder expands to its run");
  }
  return 0;
}
