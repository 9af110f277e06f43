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

class HtmlDocument {
 public:
  // An element of this document; valid while the document lives.
  using Element = const GumboInternalNode*;

  explicit HtmlDocument(std::string markup);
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

  std::string markup_;  // gumbo's tree points into it
  GumboInternalOutput* output_;
  std::vector<std::string> removed_;
};

}  // namespace owlore
