// HtmlDocument: a parsed piece of HTML markup (a content document's body),
// over gumbo, with the few queries the book reader makes of it.
//
// The markup is parsed by HTML rules as the content of a body element, with
// character references decoded. The object owns the tree; it is not shared
// between threads. Parsing never fails: HTML rules accept any input.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;
struct GumboInternalOutput;

namespace owlore {

// Markup for the HTML parser with its long text runs set aside. Each run is
// one the HTML tokenizer would pass through unchanged (see
// is_tokenizer_transparent), replaced in the markup by a short placeholder;
// the parser then has far fewer characters to tokenize, and HtmlDocument
// puts the runs back into every text piece it returns.
struct HtmlMarkup {
  std::string markup;
  std::string runs;                                     // the set-aside runs, back to back
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // (offset, length) of run i in runs
};

// The placeholder of run i: U+F8FF, the decimal index, ";".
inline constexpr std::string_view kRunMarker = "\xEF\xA3\xBF";
void append_run_placeholder(std::string& out, std::size_t index);

// Whether the HTML tokenizer, in any state that emits characters, would
// emit exactly these bytes as they stand: valid UTF-8 without character
// references, carriage returns, NUL, other control characters,
// noncharacters, byte-order marks or the placeholder's marker.
bool is_tokenizer_transparent(std::string_view text);

// The markup with every placeholder replaced by its run.
std::string expand_runs(std::string_view text, const HtmlMarkup& source);

class HtmlDocument {
 public:
  // An element of this document; valid while the document lives.
  using Element = const GumboInternalNode*;

  explicit HtmlDocument(std::string markup);
  explicit HtmlDocument(HtmlMarkup markup);
  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // Takes every element with one of these (lower-case) names, with all it
  // contains, out of the document for every later query.
  void remove_elements(std::initializer_list<std::string_view> names);

  // The first element in document order whose name is any of these, or nullptr.
  Element first_element(std::initializer_list<std::string_view> names) const;

  // Every text piece inside the element, trimmed of whitespace, the empty
  // ones left out, the rest joined with nothing between them.
  std::string stripped_text(Element element) const;

  // Every text piece of the document in order, unaltered, with one line
  // feed between consecutive pieces and none at the ends.
  std::string text() const;

 private:
  bool _removed(const GumboInternalNode* node) const;
  template <typename Visit>
  void _walk(const GumboInternalNode* from, Visit&& visit) const;

  void _append_text(std::string& out, const char* piece) const;

  HtmlMarkup markup_;  // gumbo's tree points into markup_.markup
  GumboInternalOutput* output_;
  std::vector<std::string> removed_;
};

}  // namespace owlore
