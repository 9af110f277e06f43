#include "core/metadata/html.h"

#include <gumbo.h>
#include <time.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <unordered_map>

#include "core/base/byte_lanes.h"
#include "core/metadata/html_shape.h"
#include "core/metadata/reader_limits.h"
#include "core/base/text.h"
#include "core/metadata/sentences.h"

namespace owlore {

// Every block gumbo allocates for one parse is held here, so that the tree
// is freed all at once rather than by gumbo's own recursion over it (which a
// deep enough tree turns into a stack overflow), and so that a parse that
// outgrows its memory or time can be abandoned: the allocator jumps back out
// of gumbo, which holds no other resource, and the arena frees what it made.
//
// gumbo makes and drops a great many small blocks (nodes, vectors, string
// buffers that grow by copying). Those of up to 1 KiB are cut from large
// slabs in sizes of powers of two, and a dropped one goes on its size's list
// for the next; larger blocks come from malloc, each on a list of its own.
// Either way the size asked for stands in the 8 bytes before the block.
class ParseArena {
 public:
  ParseArena() { ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start_); }
  ~ParseArena() {
    while (large_) {
      Large* next = large_->next;
      std::free(large_);
      large_ = next;
    }
    while (slabs_) {
      Slab* next = slabs_->next;
      std::free(slabs_);
      slabs_ = next;
    }
  }
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;

  // Parses with this arena; nullptr with the reason in failure() when a
  // limit stopped the parse. Locals here and in gumbo have trivial
  // destructors, so leaving them by longjmp skips nothing.
  GumboOutput* parse(const std::string& markup) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    // Parse errors are of no use here; recording them only costs time.
    options.max_errors = 0;
    options.allocator = &ParseArena::_allocate;
    options.deallocator = &ParseArena::_deallocate;
    options.userdata = this;
    if (setjmp(escape_) != 0) return nullptr;
    return gumbo_parse_with_options(&options, markup.data(), markup.size());
  }

  const char* failure() const { return failure_; }

 private:
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  static constexpr std::size_t kSmallest = 16;
  static constexpr std::size_t kSizes = 7;  // 16 bytes to 1 KiB
  static constexpr std::size_t kLargestSmall = kSmallest << (kSizes - 1);
  static constexpr std::size_t kSlabBytes = 256 << 10;
  static_assert(kAlign == 16);

  // What stands before a small block: its size at the end.
  struct alignas(kAlign) SmallHeader {
    std::size_t unused;
    std::size_t size;
  };
  struct alignas(kAlign) Large {
    Large* previous;
    Large* next;
    std::size_t unused;
    std::size_t size;
  };
  static_assert(sizeof(SmallHeader) == kAlign && sizeof(Large) == 2 * kAlign);
  struct alignas(kAlign) Slab {
    Slab* next;
  };

  // Checking the clock costs about as much as a small allocation; every
  // few hundred allocations keeps it out of sight.
  static constexpr unsigned kClockEvery = 256;

  static std::size_t _size_class(std::size_t size) {
    std::size_t c = 0;
    while ((kSmallest << c) < size) ++c;
    return c;
  }

  static std::size_t& _size_before(void* pointer) { return *(static_cast<std::size_t*>(pointer) - 1); }

  static void* _allocate(void* userdata, std::size_t size) {
    auto* self = static_cast<ParseArena*>(userdata);
    if (self->live_ + size > kMaxHtmlParseBytes) self->_give_up("needs more memory to parse than a book may take");
    if (++self->calls_ % kClockEvery == 0 && self->_cpu_time() > kMaxHtmlParseTime) {
      self->_give_up("takes longer to parse than a book may take");
    }
    void* pointer = size <= kLargestSmall ? self->_small(size) : self->_large(size);
    _size_before(pointer) = size;
    self->live_ += size;
    return pointer;
  }

  static void _deallocate(void* userdata, void* pointer) {
    if (!pointer) return;
    auto* self = static_cast<ParseArena*>(userdata);
    const std::size_t size = _size_before(pointer);
    self->live_ -= size;
    if (size <= kLargestSmall) {
      void*& head = self->free_[_size_class(size)];
      *static_cast<void**>(pointer) = head;
      head = pointer;
      return;
    }
    Large* block = static_cast<Large*>(pointer) - 1;
    if (block->previous) block->previous->next = block->next;
    if (block->next) block->next->previous = block->previous;
    if (self->large_ == block) self->large_ = block->next;
    std::free(block);
  }

  void* _small(std::size_t size) {
    const std::size_t c = _size_class(size);
    if (void* reused = free_[c]) {
      free_[c] = *static_cast<void**>(reused);
      return reused;
    }
    const std::size_t need = sizeof(SmallHeader) + (kSmallest << c);
    if (slab_left_ < need) {
      auto* slab = static_cast<Slab*>(std::malloc(kSlabBytes));
      if (!slab) _give_up("needs more memory to parse than there is");
      slab->next = slabs_;
      slabs_ = slab;
      slab_free_ = reinterpret_cast<char*>(slab + 1);
      slab_left_ = kSlabBytes - sizeof(Slab);
    }
    void* pointer = slab_free_ + sizeof(SmallHeader);
    slab_free_ += need;
    slab_left_ -= need;
    return pointer;
  }

  void* _large(std::size_t size) {
    auto* block = static_cast<Large*>(std::malloc(sizeof(Large) + size));
    if (!block) _give_up("needs more memory to parse than there is");
    block->previous = nullptr;
    block->next = large_;
    if (large_) large_->previous = block;
    large_ = block;
    return block + 1;
  }

  std::chrono::nanoseconds _cpu_time() const {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec - start_.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - start_.tv_nsec);
  }

  [[noreturn]] void _give_up(const char* why) {
    failure_ = why;
    std::longjmp(escape_, 1);
  }

  std::jmp_buf escape_;
  Large* large_ = nullptr;
  Slab* slabs_ = nullptr;
  char* slab_free_ = nullptr;
  std::size_t slab_left_ = 0;
  void* free_[kSizes] = {};
  std::size_t live_ = 0;
  unsigned calls_ = 0;
  timespec start_{};
  const char* failure_ = nullptr;
};

namespace {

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

// Calls each(node) for every node below root, in document order, without
// recursion.
template <typename Each>
void each_below(const GumboNode* root, Each&& each) {
  std::vector<std::pair<const GumboVector*, unsigned>> stack;
  if (const GumboVector* children = children_of(root)) stack.emplace_back(children, 0);
  while (!stack.empty()) {
    auto& [children, next] = stack.back();
    if (next >= children->length) {
      stack.pop_back();
      continue;
    }
    const auto* node = static_cast<const GumboNode*>(children->data[next++]);
    each(node);
    if (const GumboVector* below = children_of(node)) stack.emplace_back(below, 0);
  }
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
    // Eight printable ASCII characters at a time.
    if (end - p >= 8) {
      const std::uint64_t word = lanes::load(reinterpret_cast<const char*>(p));
      if ((word & lanes::kHigh) == 0 && lanes::below(word, 0x20) == 0 && lanes::equal(word, '&') == 0 &&
          lanes::equal(word, 0x7F) == 0) {
        p += 8;
        continue;
      }
    }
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

namespace {

// The deepest element of the tree, counted without recursion.
std::size_t tree_depth(const GumboNode* root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{root, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (const GumboVector* children = children_of(node)) {
      for (unsigned i = 0; i < children->length; ++i) {
        stack.emplace_back(static_cast<const GumboNode*>(children->data[i]), depth + 1);
      }
    }
  }
  return deepest;
}

std::string too_deep() { return "nests its elements more than " + std::to_string(kMaxHtmlDepth) + " deep"; }

}  // namespace

HtmlDocument::HtmlDocument(HtmlMarkup markup) : markup_(std::move(markup)), arena_(std::make_unique<ParseArena>()) {
  const HtmlShape shape = estimate_html_shape(markup_.markup, kMaxHtmlDepth, kMaxHtmlElements);
  if (shape.unsupported) {
    throw HtmlTooComplex("puts HTML table or document elements inside SVG, MathML or a template");
  }
  if (shape.depth > kMaxHtmlDepth) throw HtmlTooComplex(too_deep());
  if (shape.elements > kMaxHtmlElements) {
    throw HtmlTooComplex("holds more than " + std::to_string(kMaxHtmlElements) + " elements");
  }
  output_ = arena_->parse(markup_.markup);
  if (!output_) throw HtmlTooComplex(arena_->failure());
  // The estimate is meant to bound the tree from above; should a document
  // ever slip past it, the tree is still refused rather than walked.
  depth_ = tree_depth(output_->root);
  if (depth_ > kMaxHtmlDepth + 1) throw HtmlTooComplex(too_deep());
}

void HtmlDocument::_append_text(std::string& out, const char* piece) const {
  const std::size_t start = out.size();
  if (markup_.spans.empty()) {
    out += piece;
  } else {
    append_expanded(out, piece, markup_);
  }
  // Character references decode to anything at all (&#1;, &#xFFFF;); the
  // book's text enters OwLore here and leaves it clean.
  const std::string_view added = std::string_view(out).substr(start);
  if (!is_clean_text(added)) {
    std::string clean = clean_text(added);
    out.resize(start);
    out += clean;
  }
}

// The arena frees the tree; gumbo_destroy_output would recurse through it.
HtmlDocument::~HtmlDocument() = default;

void HtmlDocument::remove_elements(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) removed_.emplace_back(name);
}

void HtmlDocument::remove_ids(std::initializer_list<std::string_view> ids) {
  for (std::string_view id : ids) removed_ids_.emplace_back(id);
}

bool HtmlDocument::_removed(const GumboNode* node) const {
  if ((removed_.empty() && removed_ids_.empty()) || !is_element(node)) return false;
  if (!removed_ids_.empty()) {
    if (const GumboAttribute* id = gumbo_get_attribute(&node->v.element.attributes, "id")) {
      if (std::find(removed_ids_.begin(), removed_ids_.end(), id->value) != removed_ids_.end()) return true;
    }
  }
  std::string scratch;
  const std::string_view name = element_name(node, scratch);
  return std::find(removed_.begin(), removed_.end(), name) != removed_.end();
}

// Visits the nodes below from in document order, depth first, without
// recursion (a document may nest deeply), skipping removed elements whole,
// each of which is handed to skip instead. visit returns false to stop the
// walk; leave is called for every element whose children have all been
// visited.
template <typename Visit, typename Leave, typename Skip>
void HtmlDocument::_walk(const GumboNode* from, Visit&& visit, Leave&& leave, Skip&& skip) const {
  struct Frame {
    const GumboNode* node;
    const GumboVector* children;
    unsigned next;
  };
  std::vector<Frame> stack;
  if (const GumboVector* children = children_of(from)) stack.push_back({from, children, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.children->length) {
      const GumboNode* done = top.node;
      stack.pop_back();
      if (!stack.empty()) leave(done);
      continue;
    }
    const auto* node = static_cast<const GumboNode*>(top.children->data[top.next++]);
    if (_removed(node)) {
      skip(node);
      continue;
    }
    if (!visit(node)) return;
    if (const GumboVector* children = children_of(node)) stack.push_back({node, children, 0});
  }
}

template <typename Visit, typename Leave>
void HtmlDocument::_walk(const GumboNode* from, Visit&& visit, Leave&& leave) const {
  _walk(from, std::forward<Visit>(visit), std::forward<Leave>(leave), [](const GumboNode*) {});
}

template <typename Visit>
void HtmlDocument::_walk(const GumboNode* from, Visit&& visit) const {
  _walk(from, std::forward<Visit>(visit), [](const GumboNode*) {});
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

namespace {

// How far apart an element sets the text before and after it.
enum class Gap { none = 0, line = 1, paragraph = 2 };

Gap gap_of(std::string_view name) {
  static constexpr std::string_view kLine[] = {"br", "li", "dt", "dd", "tr", "td", "th", "caption",
                                               "option", "figcaption", "legend", "summary"};
  static constexpr std::string_view kParagraph[] = {
      "p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "hgroup", "blockquote", "pre", "listing", "plaintext",
      "xmp", "textarea", "section", "article", "aside", "header", "footer", "nav", "main", "address", "figure",
      "table", "thead", "tbody", "tfoot", "ul", "ol", "dl", "menu", "hr", "details", "fieldset", "form",
      "center", "body", "html", "dialog", "search"};
  if (std::find(std::begin(kLine), std::end(kLine), name) != std::end(kLine)) return Gap::line;
  if (std::find(std::begin(kParagraph), std::end(kParagraph), name) != std::end(kParagraph)) return Gap::paragraph;
  return Gap::none;
}

bool keeps_white_space(std::string_view name) {
  return name == "pre" || name == "listing" || name == "plaintext" || name == "xmp" || name == "textarea";
}

// Layout whitespace by HTML rules: what a browser folds into one blank.
constexpr bool is_layout_space(char c) {
  constexpr std::uint64_t kLayoutSpaces = 1ull << ' ' | 1ull << '\t' | 1ull << '\n' | 1ull << '\f' | 1ull << '\r';
  return static_cast<unsigned char>(c) <= ' ' && (kLayoutSpaces >> static_cast<unsigned char>(c) & 1) != 0;
}

// The last code point of out, or 0.
char32_t last_code_point(const std::string& out) {
  if (out.empty()) return 0;
  std::size_t start = out.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80) --start;
  return next_code_point(out, start);
}


// Builds the reader's text piece by piece: folds layout whitespace, and
// turns the gaps that elements ask for into line feeds just before the next
// visible character, so that a gap at either end of the text, or several
// gaps in a row, never give more than the widest of them.
class FlowWriter {
 public:
  explicit FlowWriter(std::string& out) : out_(out) {}

  void ask_gap(Gap gap) { gap_ = std::max(gap_, gap); }

  // A br: a line feed of its own, even where one already stands, so that
  // two of them leave an empty line.
  void line_break() {
    std::size_t have = 0;
    while (have < out_.size() && out_[out_.size() - 1 - have] == '\n') ++have;
    const std::size_t now = std::max(static_cast<std::size_t>(gap_), have);
    gap_ = static_cast<Gap>(std::min<std::size_t>(now + 1, static_cast<std::size_t>(Gap::paragraph)));
  }

  void anchor_here(std::size_t* where) { anchors_.push_back(where); }

  void text(std::string_view piece, bool preformatted) {
    std::size_t pos = 0;
    while (pos < piece.size()) {
      const char c = piece[pos];
      if (!preformatted && is_layout_space(c)) {
        space_ = true;
        folded_line_feed_ = folded_line_feed_ || c == '\n';
        ++pos;
        continue;
      }
      const std::size_t begin = pos;
      const char32_t code_point = next_code_point(piece, pos);
      if (preformatted && c == '\n') {
        _open();
        out_ += '\n';
        continue;
      }
      _open();
      if (space_ && !out_.empty() && out_.back() != '\n') {
        // A line end in the markup between two ideographs is how the
        // source was wrapped, not a word gap.
        if (!(folded_line_feed_ && is_cjk(last_code_point(out_)) && is_cjk(code_point))) out_ += ' ';
      }
      space_ = false;
      folded_line_feed_ = false;
      if (!preformatted) {
        pos = _flow_rest(piece, begin);
        continue;
      }
      // The rest of the line goes in as it stands.
      std::size_t end = pos;
      while (end < piece.size() && piece[end] != '\n') ++end;
      out_.append(piece.substr(begin, end - begin));
      pos = end;
    }
  }

  void finish() {
    if (!out_.empty()) {
      gap_ = Gap::paragraph;
      _put_gap();
    }
  }

 private:
  void _put_gap() {
    std::size_t have = 0;
    while (have < out_.size() && out_[out_.size() - 1 - have] == '\n') ++have;
    auto want = static_cast<std::size_t>(gap_);
    // A paragraph break is one blank sentence. After a mark that ends a
    // sentence by itself, the first line feed is already that sentence.
    if (gap_ == Gap::paragraph && have == 0 && ends_sentence_alone(last_code_point(out_))) want = 1;
    for (; have < want; ++have) out_ += '\n';
    gap_ = Gap::none;
  }

  // Flowing text from a visible character at begin on, once what stands
  // before it is settled: nothing else changes until the piece ends, so
  // the words go in as they stand, and each run of layout whitespace
  // between them as one blank (none for a line end between ideographs).
  // Whitespace at the end is left for what comes next. Returns the piece's
  // size.
  std::size_t _flow_rest(std::string_view piece, std::size_t begin) {
    const std::size_t size = piece.size();
    out_.reserve(out_.size() + (size - begin));
    std::size_t copied = begin;  // what lies before has gone in
    std::size_t at = begin;
    while (at < size) {
      // Eight bytes at a time past what stands as it is: bytes above the
      // blank, and blanks that the next byte shows to be lone.
      if (size - at > 8) {
        const std::uint64_t word = lanes::load(piece.data() + at);
        const std::uint64_t lone_blanks =
            lanes::equal(word, ' ') & ~lanes::below(lanes::load(piece.data() + at + 1), ' ' + 1);
        const std::uint64_t stops = lanes::below(word, ' ' + 1) & ~lone_blanks;
        if (stops == 0) {
          at += 8;
          continue;
        }
        at += lanes::first(stops);
      }
      if (!is_layout_space(piece[at])) {
        ++at;
        continue;
      }
      // A lone blank between two words stands as it is.
      if (piece[at] == ' ' && at + 1 < size && !is_layout_space(piece[at + 1])) {
        at += 2;
        continue;
      }
      out_.append(piece.data() + copied, at - copied);
      std::size_t after = at;
      bool line_feed = false;
      for (; after < size && is_layout_space(piece[after]); ++after) line_feed = line_feed || piece[after] == '\n';
      if (after == size) {
        space_ = true;
        folded_line_feed_ = line_feed;
        return size;
      }
      std::size_t next = after;
      if (!(line_feed && is_cjk(last_code_point(out_)) && is_cjk(next_code_point(piece, next)))) out_ += ' ';
      copied = at = after;
    }
    out_.append(piece.data() + copied, size - copied);
    return size;
  }

  // Settles what stands before the next visible character.
  void _open() {
    if (gap_ != Gap::none) {
      if (!out_.empty()) _put_gap();
      gap_ = Gap::none;
      space_ = false;
      folded_line_feed_ = false;
    }
    if (out_.empty()) space_ = false;
    const std::size_t at = out_.size() + (space_ && out_.back() != '\n' ? 1 : 0);
    for (std::size_t* where : anchors_) *where = at;
    anchors_.clear();
  }

  std::string& out_;
  Gap gap_ = Gap::none;
  bool space_ = false;
  bool folded_line_feed_ = false;
  std::vector<std::size_t*> anchors_;
};

}  // namespace

std::string HtmlDocument::text() const { return anchored_text({}).text; }

HtmlDocument::AnchoredText HtmlDocument::anchored_text(const std::vector<std::string>& ids) const {
  AnchoredText result;
  result.anchors.assign(ids.size(), std::string::npos);
  // Each id still looked for, with the indexes of ids that name it.
  std::unordered_map<std::string_view, std::vector<std::size_t>> wanted;
  for (std::size_t i = 0; i < ids.size(); ++i) wanted[ids[i]].push_back(i);
  std::string& out = result.text;
  out.reserve(markup_.markup.size() + markup_.runs.size());
  FlowWriter writer(out);
  std::string piece;
  std::string scratch;
  int preformatted = 0;
  // Where the base text of each open ruby element begins (its slot holds
  // npos until a visible character settles it); a deque, because the
  // writer holds pointers into it.
  std::deque<std::size_t> base_starts;
  std::vector<std::size_t*> rubies;
  const auto new_base = [&](std::size_t*& slot) {
    slot = &base_starts.emplace_back(std::string::npos);
    writer.anchor_here(slot);
  };
  _walk(
      output_->root,
      [&](const GumboNode* node) {
        if (is_text(node)) {
          piece.clear();
          _append_text(piece, node->v.text.text);
          writer.text(piece, preformatted > 0);
          return true;
        }
        if (!is_element(node)) return true;
        const std::string_view name = element_name(node, scratch);
        if (!wanted.empty()) {
          if (const GumboAttribute* id = gumbo_get_attribute(&node->v.element.attributes, "id")) {
            if (const auto found = wanted.find(id->value); found != wanted.end()) {
              for (std::size_t i : found->second) writer.anchor_here(&result.anchors[i]);
              wanted.erase(found);
            }
          }
        }
        if (name == "br") {
          writer.line_break();
        } else {
          writer.ask_gap(gap_of(name));
        }
        if (keeps_white_space(name)) ++preformatted;
        if (name == "ruby") new_base(rubies.emplace_back());
        return true;
      },
      [&](const GumboNode* node) {
        const std::string_view name = element_name(node, scratch);
        writer.ask_gap(gap_of(name));
        if (keeps_white_space(name)) --preformatted;
        if (name == "ruby" && !rubies.empty()) rubies.pop_back();
      },
      [&](const GumboNode* node) {
        // A target inside removed content points at nothing that is read.
        const auto mark_removed = [&](const GumboNode* inside) {
          if (wanted.empty() || !is_element(inside)) return;
          if (const GumboAttribute* id = gumbo_get_attribute(&inside->v.element.attributes, "id")) {
            if (const auto found = wanted.find(id->value); found != wanted.end()) {
              for (std::size_t i : found->second) result.anchors[i] = kRemovedAnchor;
              wanted.erase(found);
            }
          }
        };
        mark_removed(node);
        if (!wanted.empty()) each_below(node, mark_removed);
        const std::string_view name = element_name(node, scratch);
        if (rubies.empty() || (name != "rt" && name != "rtc")) return;
        std::string reading;
        each_below(node, [&](const GumboNode* inside) {
          if (!is_text(inside)) return;
          piece.clear();
          _append_text(piece, inside->v.text.text);
          reading += trim(piece);
        });
        const std::size_t start = *rubies.back();
        if (start < out.size() && !reading.empty()) {
          result.readings.push_back({start, out.size() - start, std::move(reading)});
        }
        new_base(rubies.back());
      });
  writer.finish();
  return result;
}

}  // namespace owlore
