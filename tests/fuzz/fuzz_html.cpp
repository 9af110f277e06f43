// The HTML layer on any markup, as the book reader hands it over: the depth
// check first, then the parse, the removals and the text queries.
#include <cstdint>

#include "core/metadata/html.h"
#include "core/metadata/reader_limits.h"
#include "tests/fuzz/fuzz_support.h"

using namespace owlore;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string markup(reinterpret_cast<const char*>(data), size);
  if (markup_depth(markup) > kMaxHtmlDepth) return 0;
  HtmlDocument html(markup);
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
