// HtmlDocument: a parsed piece of HTML markup (a content document's body),
// over gumbo, with the few queries the book reader makes of it.
//
// The markup is parsed by HTML rules as the content of a body element, with
// character references decoded. The object owns the tree; it is not shared
// between threads. HTML rules accept any input, but markup that would make
// the tree builder nest deeper or build more than the reader's limits allow
// (reader_limits.h) is refused with HtmlTooComplex before or while it is
// parsed, so that no document can exhaust the stack, the memory or the time
// of the thread that reads it. Nothing here walks or frees the tree by
// recursion.
#pragma once

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/metadata/readings.h"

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
  bool right_to_left = false;  // the document's html or body element declares dir="rtl"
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

// Markup the reader's limits do not admit; what() says how, in words that
// follow the document's name ("nests its elements more than 1000 deep").
class HtmlTooComplex : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ParseArena;

class HtmlDocument {
 public:
  // An element of this document; valid while the document lives.
  using Element = const GumboInternalNode*;

  explicit HtmlDocument(std::string markup);
  explicit HtmlDocument(HtmlMarkup markup);
  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // How deep the tree goes below its root, text included.
  std::size_t depth() const { return depth_; }

  // Takes every element with one of these (lower-case) names, with all it
  // contains, out of the document for every later query.
  void remove_elements(std::initializer_list<std::string_view> names);
  // The same for every element whose id is one of these.
  void remove_ids(std::initializer_list<std::string_view> ids);

  // The first element in document order whose name is any of these, or nullptr.
  Element first_element(std::initializer_list<std::string_view> names) const;

  // Every text piece inside the element, trimmed of whitespace, the empty
  // ones left out, the rest joined with nothing between them.
  std::string stripped_text(Element element) const;

  // The document's text as a reader sees it: the pieces of one flow of text
  // joined as they stand, runs of layout whitespace (space, tab, line feed,
  // form feed, carriage return) one blank, and line feeds only where a block
  // begins or ends: one line feed at a line break (br, list items, table
  // cells and rows), two at a paragraph break (paragraphs, headings, divs,
  // section-like elements...), never more than two, none at the start; so a
  // paragraph break is one blank sentence (after "。", "！" or "？", which end
  // a sentence by themselves, one line feed is that sentence).
  // Preformatted text keeps its own white space. The text ends with a paragraph break unless it is empty,
  // so that documents laid end to end stay apart.
  std::string text() const;

  // The text as text() gives it, with, for each of the ids, the offset in
  // it where the content of the first element carrying that id begins
  // (std::string::npos when no element carries it or nothing follows it,
  // kRemovedAnchor when it lies inside a removed element).
  //
  // And the readings that ruby gives its base text: each removed rt (or
  // rtc) inside a ruby element is the reading of the text since the ruby
  // began or since its previous annotation, as offsets in the text.
  static constexpr std::size_t kRemovedAnchor = std::string::npos - 1;
  struct AnchoredText {
    std::string text;
    std::vector<std::size_t> anchors;
    std::vector<TextReading> readings;  // in text order
  };
  AnchoredText anchored_text(const std::vector<std::string>& ids) const;

 private:
  bool _removed(const GumboInternalNode* node) const;
  template <typename Visit, typename Leave, typename Skip>
  void _walk(const GumboInternalNode* from, Visit&& visit, Leave&& leave, Skip&& skip) const;
  template <typename Visit, typename Leave>
  void _walk(const GumboInternalNode* from, Visit&& visit, Leave&& leave) const;
  template <typename Visit>
  void _walk(const GumboInternalNode* from, Visit&& visit) const;

  void _append_text(std::string& out, const char* piece) const;

  HtmlMarkup markup_;  // gumbo's tree points into markup_.markup
  std::unique_ptr<ParseArena> arena_;  // holds every block of gumbo's tree
  GumboInternalOutput* output_;
  std::size_t depth_ = 0;
  std::vector<std::string> removed_;
  std::vector<std::string> removed_ids_;
};

}  // namespace owlore
