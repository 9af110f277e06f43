#include "core/metadata/html.h"

#include <gumbo.h>

#include <algorithm>

#include "core/metadata/text.h"

namespace owlore {

namespace {

GumboOptions fragment_options() {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  // Parse errors are of no use here; recording them only costs time.
  options.max_errors = 0;
  return options;
}

const GumboOptions kOptions = fragment_options();

// The lower-case name of an element, also for tags gumbo does not know
// (those are lower-cased into scratch).
std::string_view element_name(const GumboNode* node, std::string& scratch) {
  const GumboElement& element = node->v.element;
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  scratch.assign(piece.data ? piece.data : "", piece.data ? piece.length : 0);
  for (char& c : scratch) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scratch;
}

bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

bool is_text(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

bool name_in(const GumboNode* node, std::initializer_list<std::string_view> names) {
  std::string scratch;
  const std::string_view name = element_name(node, scratch);
  return std::find(names.begin(), names.end(), name) != names.end();
}

const GumboVector* children_of(const GumboNode* node) {
  if (is_element(node)) return &node->v.element.children;
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  return nullptr;
}

}  // namespace

void append_run_placeholder(std::string& out, std::size_t index) {
  out += kRunMarker;
  out += std::to_string(index);
  out += ';';
}

bool is_tokenizer_transparent(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      // Tab, line feed, form feed and the printable characters but "&" and DEL.
      if (b < 0x20 ? (b != '\t' && b != '\n' && b != '\f') : (b == '&' || b == 0x7F)) return false;
      ++p;
      continue;
    }
    std::size_t pos = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(text.data()));
    const std::size_t begin = pos;
    const char32_t c = next_code_point(text, pos);
    const std::size_t length = pos - begin;
    // A malformed byte decodes as itself, one byte long.
    if (length == 1) return false;
    if (c <= 0x9F || c == 0xFEFF || c == 0xF8FF || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) {
      return false;
    }
    p += length;
  }
  return true;
}

namespace {

void append_expanded(std::string& out, std::string_view text, const HtmlMarkup& source) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t marker = text.find(kRunMarker, pos);
    if (marker == std::string_view::npos) break;
    std::size_t digits = marker + kRunMarker.size();
    std::size_t index = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      index = index * 10 + static_cast<std::size_t>(text[digits] - '0');
      ++digits;
    }
    if (digits >= text.size() || text[digits] != ';' || index >= source.spans.size()) {
      // Not one of ours; HtmlMarkup never holds such a marker, but stay safe.
      out.append(text.substr(pos, digits - pos));
      pos = digits;
      continue;
    }
    out.append(text.substr(pos, marker - pos));
    const auto [offset, length] = source.spans[index];
    out.append(source.runs, offset, length);
    pos = digits + 1;
  }
  out.append(text.substr(pos));
}

}  // namespace

std::string expand_runs(std::string_view text, const HtmlMarkup& source) {
  std::string out;
  out.reserve(text.size() + source.runs.size());
  append_expanded(out, text, source);
  return out;
}

HtmlDocument::HtmlDocument(std::string markup) : HtmlDocument(HtmlMarkup{std::move(markup), {}, {}}) {}

HtmlDocument::HtmlDocument(HtmlMarkup markup)
    : markup_(std::move(markup)),
      output_(gumbo_parse_with_options(&kOptions, markup_.markup.data(), markup_.markup.size())) {}

void HtmlDocument::_append_text(std::string& out, const char* piece) const {
  if (markup_.spans.empty()) {
    out += piece;
  } else {
    append_expanded(out, piece, markup_);
  }
}

HtmlDocument::~HtmlDocument() { gumbo_destroy_output(&kOptions, output_); }

void HtmlDocument::remove_elements(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) removed_.emplace_back(name);
}

bool HtmlDocument::_removed(const GumboNode* node) const {
  if (removed_.empty() || !is_element(node)) return false;
  std::string scratch;
  const std::string_view name = element_name(node, scratch);
  return std::find(removed_.begin(), removed_.end(), name) != removed_.end();
}

// Visits the nodes below from in document order, depth first, without
// recursion (a document may nest deeply), skipping removed elements whole.
// visit returns false to stop the walk.
template <typename Visit>
void HtmlDocument::_walk(const GumboNode* from, Visit&& visit) const {
  struct Frame {
    const GumboVector* children;
    unsigned next;
  };
  std::vector<Frame> stack;
  if (const GumboVector* children = children_of(from)) stack.push_back({children, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.children->length) {
      stack.pop_back();
      continue;
    }
    const auto* node = static_cast<const GumboNode*>(top.children->data[top.next++]);
    if (_removed(node)) continue;
    if (!visit(node)) return;
    if (const GumboVector* children = children_of(node)) stack.push_back({children, 0});
  }
}

HtmlDocument::Element HtmlDocument::first_element(std::initializer_list<std::string_view> names) const {
  const GumboNode* found = nullptr;
  _walk(output_->root, [&](const GumboNode* node) {
    if (is_element(node) && name_in(node, names)) found = node;
    return found == nullptr;
  });
  return found;
}

std::string HtmlDocument::stripped_text(Element element) const {
  std::string out;
  std::string piece;
  _walk(element, [&](const GumboNode* node) {
    if (is_text(node)) {
      piece.clear();
      _append_text(piece, node->v.text.text);
      out += trim(piece);
    }
    return true;
  });
  return out;
}

std::string HtmlDocument::text() const {
  std::string out;
  out.reserve(markup_.markup.size() + markup_.runs.size());
  bool first = true;
  _walk(output_->root, [&](const GumboNode* node) {
    if (is_text(node)) {
      if (!first) out += '\n';
      _append_text(out, node->v.text.text);
      first = false;
    }
    return true;
  });
  return out;
}

}  // namespace owlore
