#include "core/metadata/html_shape.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace owlore {

namespace {

// What the tree construction rules need to know of an element, by name.
enum : std::uint32_t {
  kSpecial = 1u << 0,       // the "special" category: stops "any other end tag" and the list item walk
  kScope = 1u << 1,         // bounds "in scope"
  kButtonScope = 1u << 2,   // bounds "in button scope" besides kScope
  kListScope = 1u << 3,     // bounds "in list item scope" besides kScope
  kTableScope = 1u << 4,    // bounds "in table scope" (alone)
  kImplied = 1u << 5,       // popped by "generate implied end tags"
  kFormatting = 1u << 6,    // kept in the list of active formatting elements
  kMarker = 1u << 7,        // puts a marker in that list while open
  kVoid = 1u << 8,          // never open
  kClosesP = 1u << 9,       // closes an open p in button scope before it opens
  kRawText = 1u << 10,      // its content is text up to its own end tag
  kHeading = 1u << 11,
  kTablePart = 1u << 12,    // caption, colgroup, col, tbody, thead, tfoot, tr, td, th
  kForeign = 1u << 13,      // an SVG or MathML element (set per entry, not per name)
  kIntegration = 1u << 14,  // a foreign element whose content follows HTML rules
  kMathMl = 1u << 15,       // with kForeign: in the MathML namespace, else SVG
  // A template's content follows table rules or body rules, as its first
  // start tag decides.
  kTemplateTable = 1u << 16,
  kTemplateBody = 1u << 17,
  // A foreign element whose name the library lost (see "</>" below): no end
  // tag closes it by name.
  kNameLost = 1u << 18,
  kSelectInTable = 1u << 19,  // a select opened where table rules were in force
};

using Flags = std::uint32_t;

const std::unordered_map<std::string_view, Flags>& html_flags() {
  static const std::unordered_map<std::string_view, Flags> table = [] {
    std::unordered_map<std::string_view, Flags> t;
    const auto add = [&](std::initializer_list<std::string_view> names, Flags flags) {
      for (std::string_view name : names) t[name] |= flags;
    };
    // The library's special elements and scope boundaries, as it knows
    // them (dialog and search are younger than it). Stopping a walk too
    // early would close too little, but also keep foreign content open where
    // the library leaves it, and then markup it reads as tags would be read
    // here as text: so these follow the library exactly.
    add({"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body", "br",
         "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt",
         "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4",
         "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img", "image", "input", "isindex", "keygen",
         "li", "link", "listing", "main", "marquee", "menu", "menuitem", "meta", "nav", "noembed", "noframes",
         "noscript", "object", "ol", "p", "param", "plaintext", "pre", "script", "section", "select",
         "source", "style", "summary", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title",
         "tr", "track", "ul", "wbr", "xmp"},
        kSpecial);
    add({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"}, kScope);
    add({"button"}, kButtonScope);
    add({"ol", "ul"}, kListScope);
    add({"html", "table", "template"}, kTableScope);
    // A subset of what the library pops is safe: it only ever closes fewer.
    add({"dd", "dt", "li", "option", "optgroup", "p", "rb", "rp", "rt", "rtc"}, kImplied);
    add({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"},
        kFormatting);
    add({"applet", "marquee", "object", "template", "td", "th", "caption"}, kMarker);
    add({"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img", "input",
         "isindex", "keygen", "link", "menuitem", "meta", "param", "source", "track", "wbr"},
        kVoid);
    // Only what the library itself knows as such: dialog and search are
    // younger than it and open like any unknown element.
    add({"address", "article", "aside", "blockquote", "center", "details", "dir", "div", "dl", "fieldset",
         "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p", "section", "summary",
         "ul", "pre", "listing", "xmp", "hr", "plaintext", "form", "h1", "h2", "h3", "h4", "h5", "h6", "li", "dd",
         "dt"},
        kClosesP);
    add({"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title", "plaintext"}, kRawText);
    add({"h1", "h2", "h3", "h4", "h5", "h6"}, kHeading);
    add({"caption", "colgroup", "col", "tbody", "thead", "tfoot", "tr", "td", "th"}, kTablePart);
    return t;
  }();
  return table;
}

Flags flags_of(std::string_view name) {
  const auto& table = html_flags();
  const auto it = table.find(name);
  return it == table.end() ? 0 : it->second;
}

// A foreign element: those that bound scopes are special, and hold HTML
// content (but annotation-xml, which depends on an attribute: taken here as
// holding foreign content, which nests at least as deep).
Flags foreign_flags(std::string_view name, bool mathml) {
  static constexpr std::string_view kMathMlPoints[] = {"mi", "mo", "mn", "ms", "mtext"};
  static constexpr std::string_view kSvgPoints[] = {"foreignobject", "desc", "title"};
  Flags flags = kForeign | (mathml ? Flags{kMathMl} : Flags{0});
  if (mathml && name == "annotation-xml") return flags | kSpecial | kScope;
  const std::span<const std::string_view> points =
      mathml ? std::span<const std::string_view>(kMathMlPoints) : std::span<const std::string_view>(kSvgPoints);
  for (std::string_view boundary : points) {
    if (name == boundary) flags |= kSpecial | kScope | kIntegration;
  }
  // The library's table of special elements holds HTML's title in place of
  // SVG's: an SVG title bounds scopes but stops no walk.
  if (!mathml && name == "title") flags &= ~Flags{kSpecial};
  return flags;
}

// By the whole name: one with a NUL in it ("b\0", which the tokenizer makes
// "b\uFFFD") is no tag the library knows, though its C string reads "b".
bool is_unknown_to_library(const std::string& name) {
  return gumbo_tagn_enum(name.data(), static_cast<unsigned int>(name.size())) == GUMBO_TAG_UNKNOWN;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether markup at pos starts with word (lower case), ignoring ASCII case.
bool starts_with_folded(std::string_view markup, std::size_t pos, std::string_view word) {
  if (markup.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(markup[pos + i]) != word[i]) return false;
  }
  return true;
}

bool equals_folded(std::string_view text, std::string_view word) {
  return text.size() == word.size() && starts_with_folded(text, 0, word);
}

// Reads a start tag's attributes by the tokenizer's rules, from just after
// its name: calls visit(name, value) with each attribute as written (the
// value without its quotes, empty when there is none). Returns the position
// of the ">" that ends the tag, setting self_closing when "/" comes right
// before it, or npos when the markup ends inside the tag.
template <typename Visit>
std::size_t read_attributes(std::string_view markup, std::size_t p, bool& self_closing, Visit&& visit) {
  const std::size_t n = markup.size();
  for (;;) {
    while (p < n && is_space(markup[p])) ++p;
    if (p >= n) return std::string_view::npos;
    if (markup[p] == '>') return p;
    if (markup[p] == '/') {
      ++p;
      if (p < n && markup[p] == '>') {
        self_closing = true;
        return p;
      }
      continue;
    }
    // An attribute name; a "=" at its start belongs to it.
    const std::size_t name_begin = p;
    if (markup[p] == '=') ++p;
    while (p < n && !is_space(markup[p]) && markup[p] != '/' && markup[p] != '>' && markup[p] != '=') ++p;
    const std::string_view name = markup.substr(name_begin, p - name_begin);
    while (p < n && is_space(markup[p])) ++p;
    if (p >= n || markup[p] != '=') {
      if (p < n) visit(name, std::string_view());
      continue;
    }
    ++p;
    while (p < n && is_space(markup[p])) ++p;
    if (p >= n) return std::string_view::npos;
    std::string_view value;
    if (markup[p] == '"' || markup[p] == '\'') {
      const std::size_t close = markup.find(markup[p], p + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      value = markup.substr(p + 1, close - p - 1);
      p = close + 1;
    } else if (markup[p] != '>') {
      const std::size_t begin = p;
      while (p < n && !is_space(markup[p]) && markup[p] != '>') ++p;
      if (p >= n) return std::string_view::npos;
      value = markup.substr(begin, p - begin);
    }
    visit(name, value);
  }
}

struct Tag {
  std::string name;        // lower case
  std::string_view attributes;  // as written, for telling formatting elements apart
  bool self_closing = false;
};

class Replay {
 public:
  Replay(std::string_view markup, std::size_t depth_limit, std::size_t element_limit)
      : markup_(markup), depth_limit_(depth_limit), element_limit_(element_limit) {
    segments_.push_back({0, {}});
  }

  HtmlShape run() {
    std::size_t pos = 0;
    while (!over_ && pos < markup_.size()) {
      // What follows a tag may clear the lost name of the next one.
      if (markup_[pos] != '<') name_lost_ = false;
      const std::size_t lt = markup_.find('<', pos);
      if (lt == std::string_view::npos) {
        _text(markup_.substr(pos));
        break;
      }
      if (lt > pos) _text(markup_.substr(pos, lt - pos));
      pos = _markup_at(lt);
    }
    return shape_;
  }

 private:
  struct Open {
    std::string name;
    Flags flags;
    std::string key;          // for formatting elements: the name and the attributes as written
    std::size_t segment = 0;  // for formatting elements: the marker segment of their list entry
    std::size_t order = 0;    // for formatting elements: the place of their entry in the list
    std::size_t depth = 0;    // in the tree, which a form taken off the stack leaves deeper than the stack
  };

  struct Entry {
    std::size_t order;
    std::string key;
  };

  // The list of active formatting elements as far as nesting goes: per
  // marker, the entries whose elements were closed but may be reopened.
  // Markers come with cells, captions, templates, applets, marquees and
  // objects, and only leave when those are closed by their own rules, not
  // when they are popped with something else.
  struct Segment {
    std::size_t id;
    std::vector<Entry> pending;  // in list order
  };

  // Handles what starts with the "<" at lt; returns where reading goes on.
  std::size_t _markup_at(std::size_t lt) {
    const std::size_t n = markup_.size();
    std::size_t p = lt + 1;
    if (p >= n) {
      _text("<");
      return n;
    }
    const char c = markup_[p];
    const bool name_lost = std::exchange(name_lost_, false);
    if (c == '!') {
      if (markup_.substr(p).starts_with("!--")) return _comment(p + 3);
      // CDATA sections are read wherever the current element is foreign,
      // integration points included.
      if ((stack_.back().flags & kForeign) && markup_.substr(p).starts_with("![CDATA[")) {
        // Its text then goes to the HTML rules, where the library's own
        // assertions do not expect it (in a table, at least).
        if (stack_.back().flags & kIntegration) {
          shape_.unsupported = true;
          over_ = true;
          return n;
        }
        const std::size_t end = markup_.find("]]>", p + 8);
        _text("]]>");
        return end == std::string_view::npos ? n : end + 3;
      }
      return _to_next_gt(p);  // a bogus comment
    }
    if (c == '?') return _to_next_gt(p);
    if (c == '/') {
      ++p;
      if (p >= n) {
        _text("</");
        return n;
      }
      if (markup_[p] == '>') {
        // "</>" is dropped, but the library then takes the text of the tag
        // right after it to start at "</>", and finds no name in it; foreign
        // elements are told apart by that name, so such a foreign element
        // never closes by its end tag, and such an end tag closes no
        // foreign element.
        name_lost_ = true;
        return p + 1;
      }
      if (!is_alpha(markup_[p])) return _to_next_gt(p);  // a bogus comment
      Tag tag;
      const std::size_t end = _read_tag(p, tag);
      // The library matches an end tag to a foreign element by the tag's
      // text between "</" and ">", so "</p >" or "</g x>" closes no foreign
      // element, as if its name were lost.
      const bool bare = end == p + tag.name.size() + 1;
      if (end != std::string_view::npos) _end_tag(tag.name, name_lost || !bare);
      return end == std::string_view::npos ? n : end;
    }
    if (!is_alpha(c)) {
      _text("<");
      return p;
    }
    Tag tag;
    std::size_t end = _read_tag(p, tag);
    if (end == std::string_view::npos) return n;  // a tag cut off by the end of the markup is dropped
    // In a fragment, which is how documents are parsed here, the tags that
    // would leave foreign content for HTML stay foreign elements too.
    const bool html = !_in_foreign();
    const Flags flags = html ? flags_of(tag.name) : 0;
    if (html && tag.name != "col" && tag.name != "template") _leave_column_group();
    // In a select only script and textarea (which closes the select) open
    // raw text; the others are ignored there, and their content is markup.
    if (html && (flags & kRawText) && _select_mode()) {
      if (tag.name == "textarea") _pop_through(_select_mode());
      if (tag.name != "textarea" && tag.name != "script") return end;
    }
    if (html && (flags & kRawText)) {
      // Its content is text, and its end tag closes it again.
      _count_element();
      if (flags & kClosesP) _close_p();
      _reconstruct();
      _check_depth(1);
      if (tag.name == "plaintext") return n;
      return tag.name == "script" ? _skip_script(end) : _skip_raw_text(end, tag.name);
    }
    _start_tag(tag, html, flags, name_lost);
    return end;
  }

  // An HTML comment from just after "<!--": "<!-->" and "<!--->" end at
  // once, otherwise "-->" or "--!>" ends it.
  std::size_t _comment(std::size_t p) {
    const std::size_t n = markup_.size();
    if (p < n && markup_[p] == '>') return p + 1;
    if (p + 1 < n && markup_[p] == '-' && markup_[p + 1] == '>') return p + 2;
    for (std::size_t i = p; i + 2 < n; ++i) {
      if (markup_[i] == '-' && markup_[i + 1] == '-') {
        if (markup_[i + 2] == '>') return i + 3;
        if (i + 3 < n && markup_[i + 2] == '!' && markup_[i + 3] == '>') return i + 4;
      }
    }
    return n;
  }

  std::size_t _to_next_gt(std::size_t p) {
    const std::size_t gt = markup_.find('>', p);
    return gt == std::string_view::npos ? markup_.size() : gt + 1;
  }

  // Reads a tag's name and attributes by the tokenizer's rules, from the
  // first letter of its name; returns the position after its ">", or npos
  // when the markup ends inside it.
  std::size_t _read_tag(std::size_t p, Tag& tag) {
    const std::size_t n = markup_.size();
    while (p < n && !is_space(markup_[p]) && markup_[p] != '/' && markup_[p] != '>') tag.name += lower(markup_[p++]);
    const std::size_t gt = read_attributes(markup_, p, tag.self_closing, [](std::string_view, std::string_view) {});
    if (gt == std::string_view::npos) return gt;
    tag.attributes = markup_.substr(p, (tag.self_closing ? gt - 1 : gt) - p);
    return gt + 1;
  }

  // Whether an end tag for name starts at p ("</name" and a delimiter).
  bool _end_tag_at(std::size_t p, std::string_view name) const {
    if (!markup_.substr(p).starts_with("</") || !starts_with_folded(markup_, p + 2, name)) return false;
    const std::size_t after = p + 2 + name.size();
    return after < markup_.size() && (is_space(markup_[after]) || markup_[after] == '/' || markup_[after] == '>');
  }

  // Raw text and escapable raw text: up to the element's own end tag.
  std::size_t _skip_raw_text(std::size_t p, std::string_view name) {
    for (std::size_t at = markup_.find("</", p); at != std::string_view::npos; at = markup_.find("</", at + 2)) {
      if (!_end_tag_at(at, name)) continue;
      Tag tag;
      const std::size_t end = _read_tag(at + 2, tag);
      return end == std::string_view::npos ? markup_.size() : end;
    }
    return markup_.size();
  }

  // Script data, with its escaped and double-escaped states: inside
  // "<!-- <script>" a "</script>" does not end the script.
  std::size_t _skip_script(std::size_t p) {
    enum { data, escaped, double_escaped } state = data;
    std::size_t dashes = 0;
    const std::size_t n = markup_.size();
    const auto delimited = [&](std::size_t after) {
      return after < n && (is_space(markup_[after]) || markup_[after] == '/' || markup_[after] == '>');
    };
    for (std::size_t i = p; i < n; ++i) {
      const char c = markup_[i];
      if (c == '-') {
        ++dashes;
        continue;
      }
      if (c == '>' && dashes >= 2 && state != data) {
        state = data;
        dashes = 0;
        continue;
      }
      dashes = 0;
      if (c != '<') continue;
      if (state != double_escaped && _end_tag_at(i, "script")) {
        Tag tag;
        const std::size_t end = _read_tag(i + 2, tag);
        return end == std::string_view::npos ? n : end;
      }
      if (state == data && markup_.substr(i).starts_with("<!--")) {
        state = escaped;
        i += 3;
        dashes = 2;
      } else if (state == escaped && starts_with_folded(markup_, i + 1, "script") && delimited(i + 7)) {
        state = double_escaped;
        i += 6;
      } else if (state == double_escaped && markup_.substr(i).starts_with("</") &&
                 starts_with_folded(markup_, i + 2, "script") && delimited(i + 8)) {
        state = escaped;
        i += 7;
      }
    }
    return n;
  }

  // Whether a MathML annotation-xml with these attributes holds HTML: its
  // encoding attribute (the first of that name) says text/html or
  // application/xhtml+xml, in any case. A value with a character reference
  // in it is not followed: the replay is given up.
  bool _holds_html(std::string_view attributes) {
    std::string closed(attributes);
    closed += '>';
    bool self_closing = false;
    bool seen = false;
    bool holds = false;
    read_attributes(closed, 0, self_closing, [&](std::string_view name, std::string_view value) {
      if (seen || name.size() != 8 || !starts_with_folded(name, 0, "encoding")) return;
      seen = true;
      if (value.find('&') != std::string_view::npos) {
        shape_.unsupported = true;
        over_ = true;
      }
      holds = equals_folded(value, "text/html") || equals_folded(value, "application/xhtml+xml");
    });
    return holds;
  }

  bool _in_foreign() const {
    const Open& top = stack_.back();
    return (top.flags & kForeign) && !(top.flags & kIntegration);
  }

  // The index of the select whose rules apply (only options and option
  // groups stand above it), or 0.
  std::size_t _select_mode() const {
    for (std::size_t i = stack_.size() - 1; i > 0; --i) {
      const Open& open = stack_[i];
      if (open.flags & kForeign) return 0;
      if (open.name == "select") return i;
      if (open.name != "option" && open.name != "optgroup") return 0;
    }
    return 0;
  }

  // In a select most start tags are ignored. Returns true when the tag was
  // dealt with; false when it closed the select and is to be handled anew.
  bool _select_start_tag(const Tag& tag, std::size_t select) {
    const std::string& name = tag.name;
    const auto pop_if_top = [&](std::string_view open) {
      if (stack_.back().name == open) _pop();
    };
    if (name == "option") {
      pop_if_top("option");
      _push(name, flags_of(name));
    } else if (name == "optgroup") {
      pop_if_top("option");
      pop_if_top("optgroup");
      _push(name, flags_of(name));
    } else if (name == "select") {
      _pop_through(select);
    } else if (name == "input" || name == "keygen") {
      _pop_through(select);
      return false;
    } else if (name == "template") {
      _push(name, flags_of(name));
    } else if (name == "caption" || name == "table" || name == "tbody" || name == "tfoot" || name == "thead" ||
               name == "tr" || name == "td" || name == "th") {
      // A select opened among a table's parts gives way to them.
      if (!(stack_[select].flags & kSelectInTable)) return true;
      _pop_through(select);
      return false;
    }
    return true;
  }

  void _count_element() {
    if (++shape_.elements > element_limit_) over_ = true;
  }

  // Fails the replay when the open elements, with `extra` more and with
  // every formatting element that may yet be reopened, pass the limit.
  void _check_depth(std::size_t extra) {
    const std::size_t depth = stack_.back().depth + pending_ + extra;
    shape_.depth = std::max(shape_.depth, depth);
    if (depth > depth_limit_) over_ = true;
  }

  void _push(std::string name, Flags flags, std::string key = {}, std::size_t order = 0) {
    _count_element();
    if (flags & kMarker) segments_.push_back({next_segment_++, {}});
    if ((flags & kFormatting) && order == 0) order = ++next_order_;
    const std::size_t depth = stack_.back().depth + 1;
    stack_.push_back({std::move(name), flags, std::move(key), segments_.back().id, order, depth});
    _check_depth(0);
  }

  // "Clear the list of active formatting elements up to the last marker".
  void _clear_to_marker() {
    if (segments_.size() == 1) return;
    pending_ -= segments_.back().pending.size();
    segments_.pop_back();
  }

  // Pops the top element. A formatting element closed by anything but its
  // own end tag stays in the list of active formatting elements, to be
  // reopened by the next text or inline element; of entries that are alike,
  // the list keeps the last three.
  void _pop(bool by_own_end_tag = false) {
    Open top = std::move(stack_.back());
    stack_.pop_back();
    if ((top.flags & kFormatting) && !(top.flags & kForeign) && !by_own_end_tag) {
      // Its entry stays where it was in the list, unless that part of the
      // list has been cleared meanwhile.
      auto owner = std::find_if(segments_.rbegin(), segments_.rend(),
                                [&](const Segment& segment) { return segment.id == top.segment; });
      if (owner == segments_.rend()) return;
      std::vector<Entry>& segment = owner->pending;
      std::size_t alike = 0;
      std::size_t oldest = segment.size();
      for (std::size_t i = segment.size(); i-- > 0;) {
        if (segment[i].key == top.key) {
          ++alike;
          oldest = i;
        }
      }
      if (alike >= 3) {
        segment.erase(segment.begin() + static_cast<std::ptrdiff_t>(oldest));
        --pending_;
      }
      const auto at = std::upper_bound(segment.begin(), segment.end(), top.order,
                                       [](std::size_t order, const Entry& entry) { return order < entry.order; });
      segment.insert(at, Entry{top.order, std::move(top.key)});
      ++pending_;
      _check_depth(0);
    }
  }

  // Pops up to and including the element at index; true when a cell or a
  // caption was among them, which the builder closes by clearing the list up
  // to its marker.
  bool _pop_through(std::size_t index, bool own_end_tag = false) {
    bool closed_cell = false;
    while (stack_.size() > index) {
      const Open& top = stack_.back();
      if (!(top.flags & kForeign) && (top.name == "td" || top.name == "th" || top.name == "caption")) {
        closed_cell = true;
      }
      _pop(own_end_tag && stack_.size() == index + 1);
    }
    return closed_cell;
  }

  // The index of the nearest open HTML element named name that no element
  // with any of the bounding flags stands above; 0 (the root) when none.
  std::size_t _find(std::string_view name, Flags bounds) const {
    for (std::size_t i = stack_.size() - 1; i > 0; --i) {
      const Open& open = stack_[i];
      if (open.name == name && !(open.flags & kForeign)) return i;
      if (open.flags & bounds) return 0;
    }
    return 0;
  }

  // "Reconstruct the active formatting elements": everything pending since
  // the last marker opens again.
  void _reconstruct() {
    if (_in_foreign()) return;
    std::vector<Entry>& segment = segments_.back().pending;
    if (segment.empty()) return;
    std::vector<Entry> reopen = std::move(segment);
    segment.clear();
    pending_ -= reopen.size();
    for (Entry& entry : reopen) {
      std::string name = entry.key.substr(0, entry.key.find(' '));
      const Flags flags = flags_of(name);
      _push(std::move(name), flags, std::move(entry.key), entry.order);
      if (over_) return;
    }
  }

  void _close_p() {
    if (const std::size_t p = _find("p", kScope | kButtonScope)) _pop_through(p);
  }

  void _text(std::string_view text) {
    if (over_) return;
    if (text.find_first_not_of(" \t\n\f\r") != std::string_view::npos) _leave_column_group();
    // A select takes text as it comes, reopening nothing.
    if (_select_mode()) return;
    _reconstruct();
  }

  // A column group holds columns only: anything else closes it first.
  void _leave_column_group() {
    const Open& top = stack_.back();
    if (top.name == "colgroup" && !(top.flags & kForeign)) _pop();
  }

  // Whether the builder is following table rules: as it decides when it
  // resets its insertion mode, by the nearest element that says so.
  // Elements set before the table leave its rules in force. With
  // cells_too false, a cell or a caption, whose start tags follow body
  // rules, does not count: only a table, a table body, a row or a column
  // group.
  bool _table_rules(bool cells_too = true) const {
    for (std::size_t i = stack_.size() - 1; i > 0; --i) {
      const Open& open = stack_[i];
      if (open.flags & kForeign) continue;
      if (open.name == "td" || open.name == "th" || open.name == "caption") return cells_too;
      if (open.flags & kTablePart || open.name == "table") return true;
      if (open.name == "template") return (open.flags & kTemplateTable) != 0;
      if (open.name == "select" || open.name == "html") return false;
    }
    return false;
  }

  // The nearest element that decides how a table part is placed: a table
  // (or a template, which holds table parts of its own) in table scope.
  std::size_t _table_context() const {
    for (std::size_t i = stack_.size() - 1; i > 0; --i) {
      const Open& open = stack_[i];
      if (!(open.flags & kForeign) && (open.name == "table" || open.name == "template")) return i;
      if (open.name == "html") return 0;
    }
    return 0;
  }

  void _start_tag(const Tag& tag, bool html, Flags flags, bool name_lost) {
    const std::string& name = tag.name;
    if (!html) {
      // Foreign content: everything nests, but what closes itself. An svg
      // in a MathML annotation starts SVG content; all else keeps its
      // parent's namespace.
      const Open& parent = stack_.back();
      const bool mathml = (parent.flags & kMathMl) && !(name == "svg" && parent.name == "annotation-xml");
      static constexpr std::string_view kConfusing[] = {"html",  "head",  "body",    "frameset", "select",
                                                        "table", "caption", "colgroup", "tbody",   "thead",
                                                        "tfoot", "tr",    "td",      "th",       "template"};
      if (std::find(std::begin(kConfusing), std::end(kConfusing), name) != std::end(kConfusing)) {
        shape_.unsupported = true;
        over_ = true;
        return;
      }
      if (tag.self_closing) {
        _count_element();
        _check_depth(1);
      } else {
        Flags own = foreign_flags(name, mathml) | (name_lost ? Flags{kNameLost} : Flags{0});
        if (mathml && name == "annotation-xml" && _holds_html(tag.attributes)) own |= kIntegration;
        _push(name, own);
      }
      return;
    }
    // The first start tag in a template decides whether its content
    // follows table rules; only the tags that go to the head leave it open.
    if (Open& top = stack_.back(); top.name == "template" && !(top.flags & (kTemplateTable | kTemplateBody)) &&
                                   !(top.flags & kForeign)) {
      static constexpr std::string_view kHeadTags[] = {"base", "basefont", "bgsound", "link", "meta",
                                                       "noframes", "script", "style", "template", "title"};
      if (flags & kTablePart) {
        shape_.unsupported = true;
        over_ = true;
        return;
      } else if (std::find(std::begin(kHeadTags), std::end(kHeadTags), name) == std::end(kHeadTags)) {
        top.flags |= kTemplateBody;
      }
    }
    if (const std::size_t select = _select_mode()) {
      if (_select_start_tag(tag, select)) return;
      if (over_ || _select_mode()) return;
      flags = flags_of(name);
    }
    if (name == "svg" || name == "math") {
      _reconstruct();
      if (tag.self_closing) {
        _count_element();
        _check_depth(1);
      } else {
        _push(name, kForeign | (name == "math" ? Flags{kMathMl} : Flags{0}) | (name_lost ? Flags{kNameLost} : Flags{0}));
      }
      return;
    }
    if (name == "html" || name == "body" || name == "head" || name == "frameset") return;  // ignored in a body
    if (flags & kTablePart) {
      _table_part(name, flags);
      return;
    }
    if (flags & kVoid) {
      static constexpr std::string_view kInline[] = {"area", "br", "embed", "img", "image", "keygen", "wbr",
                                                     "input", "menuitem"};
      if (flags & kClosesP) _close_p();
      if (std::find(std::begin(kInline), std::end(kInline), name) != std::end(kInline)) _reconstruct();
      _count_element();
      _check_depth(1);
      return;
    }
    if (name == "form") {
      // One form at a time (outside templates). Under a table's own rules,
      // also among what was set before the table, a form is made where it
      // is, closing no p, and not left open; there, with a template open,
      // it is ignored.
      const bool in_template = _find("template", 0) != 0;
      if (_table_rules(false)) {
        if (form_open_ || in_template) return;
        form_open_ = true;
        _count_element();
        _check_depth(1);
        return;
      }
      if (form_open_ && !in_template) return;
      if (!in_template) form_open_ = true;
    }
    if (name == "li" || name == "dd" || name == "dt") {
      for (std::size_t i = stack_.size() - 1; i > 0; --i) {
        const Open& open = stack_[i];
        const bool same = name == "li" ? open.name == "li" : (open.name == "dd" || open.name == "dt");
        if (same && !(open.flags & kForeign)) {
          _pop_through(i);
          break;
        }
        if ((open.flags & kSpecial) && open.name != "address" && open.name != "div" && open.name != "p") break;
      }
    }
    if (flags & kClosesP) _close_p();
    if (flags & kHeading) {
      if (stack_.size() > 1 && (stack_.back().flags & kHeading) && !(stack_.back().flags & kForeign)) _pop();
      _push(name, flags);
      return;
    }
    if (flags & kClosesP) {
      _push(name, flags);
      return;
    }
    if (name == "table") {
      // A table start tag inside a table's own parts closes that table.
      for (std::size_t i = stack_.size() - 1; i > 0; --i) {
        const Open& open = stack_[i];
        // Foreign content set before the table leaves its rules in force
        // too: a table start tag in an integration point reaches them.
        if (open.flags & kForeign) continue;
        if (open.name == "td" || open.name == "th" || open.name == "template" || open.name == "html") break;
        if (open.name == "table") {
          _pop_through(i);
          break;
        }
        // Sections, rows and column groups belong to the table below, and
        // so does what was set before the table (an object, say), which
        // leaves its rules in force; a caption holds a table of its own.
        if (open.name == "caption" || open.name == "select") break;
      }
      // Fragments are parsed in no-quirks mode, where a table closes a p.
      _close_p();
      _push(name, flags);
      return;
    }
    if (name == "button") {
      if (const std::size_t i = _find("button", kScope)) _pop_through(i);
    }
    if (name == "a") {
      // An a still in the list is closed by the adoption agency, and then
      // taken off the stack and the list wherever it still is.
      const std::size_t order = _adoption_agency("a");
      if (order != 0) {
        for (std::size_t i = stack_.size() - 1; i > 0; --i) {
          if (stack_[i].order == order && stack_[i].name == "a" && (stack_[i].flags & kFormatting)) {
            stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
          }
        }
      }
    }
    if (name == "nobr") {
      _reconstruct();
      if (_find("nobr", kScope)) {
        _adoption_agency("nobr");
        _reconstruct();
      }
    }
    if (name == "select") {
      // A select inside a select closes it and opens nothing.
      for (std::size_t i = stack_.size() - 1; i > 0; --i) {
        const Open& open = stack_[i];
        if (open.name == "select" && !(open.flags & kForeign)) {
          _pop_through(i);
          return;
        }
        if (open.name != "option" && open.name != "optgroup") break;
      }
    }
    if (name == "option" || name == "optgroup") {
      if (stack_.back().name == "option" && !(stack_.back().flags & kForeign)) _pop();
    }
    if (name == "rb" || name == "rtc" || name == "rt" || name == "rp") {
      if (_find("ruby", kScope)) {
        const bool keep_rtc = name == "rt" || name == "rp";
        while (stack_.size() > 1 && (stack_.back().flags & kImplied) && !(stack_.back().flags & kForeign) &&
               !(keep_rtc && stack_.back().name == "rtc")) {
          _pop();
        }
      }
      _push(name, flags);
      return;
    }
    if (name == "template") {
      _push(name, flags);
      return;
    }
    _reconstruct();
    if (over_) return;
    if (name == "select" && _table_rules()) flags |= kSelectInTable;
    if (flags & kFormatting) {
      std::string key = name;
      key += ' ';
      key += tag.attributes;
      _push(name, flags, std::move(key));
      return;
    }
    _push(name, flags);
  }

  // Whether the list of active formatting elements still holds this
  // element's entry: its part of the list has not been cleared.
  bool _listed(const Open& open) const {
    if (!(open.flags & kFormatting) || (open.flags & kForeign)) return false;
    return std::any_of(segments_.begin(), segments_.end(),
                       [&](const Segment& segment) { return segment.id == open.segment; });
  }

  // The adoption agency algorithm, for an end tag (or an a or nobr start
  // tag) of a formatting element: on the stack it does what the builder
  // does, and the depth it records for each element is never less than the
  // element's depth in the tree. Returns 0 when the list after the last
  // marker holds no such element (the tag is then any other end tag),
  // otherwise the list order of the element it first worked on.
  std::size_t _adoption_agency(const std::string& name) {
    std::size_t first = 0;
    for (int outer = 0; outer < 8; ++outer) {
      // The last entry of that name after the last marker: pending, or an
      // element on the stack.
      const Segment& top = segments_.back();
      std::size_t pending_order = 0;
      for (const Entry& entry : top.pending) {
        if (std::string_view(entry.key).substr(0, entry.key.find(' ')) == name) pending_order = entry.order;
      }
      std::size_t element = 0;
      for (std::size_t i = stack_.size() - 1; i > 0; --i) {
        const Open& open = stack_[i];
        if (open.name == name && open.segment == top.id && _listed(open)) {
          element = i;
          break;
        }
      }
      const std::size_t order = std::max(pending_order, element ? stack_[element].order : 0);
      if (order == 0) return first;
      if (first == 0) first = order;
      if (order == pending_order) {
        _forget_pending(name);
        return first;
      }
      // Out of scope: ignored.
      for (std::size_t i = stack_.size() - 1; i > element; --i) {
        if (stack_[i].flags & kScope) return first;
      }
      std::size_t furthest = 0;
      for (std::size_t i = element + 1; i < stack_.size(); ++i) {
        if (stack_[i].flags & kSpecial) {
          furthest = i;
          break;
        }
      }
      if (furthest == 0) {
        _pop_through(element, true);
        return first;
      }
      // Between the element and the furthest block, the three nearest the
      // block that are listed stay (as clones), and those that are not
      // listed leave the stack. A listed one further up leaves the list but,
      // in the library, not the stack: it stays open where it was.
      Open adopted = stack_[element];
      const std::size_t block_depth = stack_[furthest].depth;
      int counter = 0;
      for (std::size_t i = furthest - 1; i > element; --i) {
        ++counter;
        if (counter > 3 && _listed(stack_[i])) {
          stack_[i].flags &= ~Flags{kFormatting};
        } else if (!_listed(stack_[i])) {
          stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i));
          --furthest;
        }
      }
      stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(element));
      --furthest;
      // The clone of the element takes over the furthest block's children.
      adopted.depth = block_depth + 1;
      stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(furthest + 1), std::move(adopted));
      _count_element();
      _check_depth(0);
    }
    return first;
  }

  // Drops the last pending formatting entry named name, as the builder
  // drops an unclosed formatting element when its end tag (or a new a) comes.
  void _forget_pending(std::string_view name) {
    std::vector<Entry>& segment = segments_.back().pending;
    for (std::size_t i = segment.size(); i-- > 0;) {
      if (std::string_view(segment[i].key).substr(0, segment[i].key.find(' ')) == name) {
        segment.erase(segment.begin() + static_cast<std::ptrdiff_t>(i));
        --pending_;
        return;
      }
    }
  }

  // Table parts: ignored outside a table; inside one they close the parts
  // open above the level they belong to, and open the levels they imply.
  void _table_part(const std::string& name, Flags flags) {
    const std::size_t context = _table_context();
    if (context == 0) return;
    const bool in_template = stack_[context].name == "template";
    // A template whose content follows body rules ignores table parts.
    if (in_template && (stack_[context].flags & kTemplateBody)) return;
    if (name == "caption" || name == "colgroup" || name == "col" || name == "tbody" || name == "thead" ||
        name == "tfoot") {
      if (stack_.size() > context + 1 && _pop_through(context + 1)) _clear_to_marker();
      if (name == "col") {
        _push("colgroup", flags_of("colgroup"));
        _count_element();
        _check_depth(1);
        return;
      }
      _push(name, flags);
      return;
    }
    // tr, td, th: back to the nearest section (or row), opening what is missing.
    const bool cell = name == "td" || name == "th";
    std::size_t level = context;
    for (std::size_t i = stack_.size() - 1; i > context; --i) {
      const std::string& open = stack_[i].name;
      if (stack_[i].flags & kForeign) continue;
      if (open == "tbody" || open == "thead" || open == "tfoot" || (cell && open == "tr")) {
        level = i;
        break;
      }
    }
    if (stack_.size() > level + 1 && _pop_through(level + 1)) _clear_to_marker();
    // In a template the builder may or may not make the missing levels,
    // depending on how its table rules were entered; counting them is safe.
    if (stack_.back().name == "table" || stack_.back().name == "template") _push("tbody", flags_of("tbody"));
    if (cell && stack_.back().name != "tr") _push("tr", flags_of("tr"));
    _push(name, flags);
  }

  void _end_tag(const std::string& name, bool name_lost) {
    // Foreign content: the nearest foreign element of that name above any
    // HTML element closes; otherwise the HTML rules decide.
    if ((stack_.back().flags & kForeign) && !name_lost) {
      for (std::size_t i = stack_.size() - 1; i > 0 && (stack_[i].flags & kForeign); --i) {
        if (stack_[i].name == name && !(stack_[i].flags & kNameLost)) {
          _pop_through(i);
          return;
        }
      }
    }
    const Flags flags = flags_of(name);
    if (name != "colgroup" && name != "col" && name != "template") _leave_column_group();
    if (_select_mode() && name != "option" && name != "optgroup" && name != "select" && name != "template" &&
        !(flags & kTablePart) && name != "table") {
      return;
    }
    if (name == "br") {
      _reconstruct();
      _count_element();
      _check_depth(1);
      return;
    }
    if (name == "body" || name == "html") return;
    // A form end tag first generates implied end tags (a p, li or option
    // open in the form closes), then takes the form off the stack; what
    // else was opened inside it stays inside it in the tree (the depths on
    // the stack keep that). In a template the library pops the form only
    // when it is then the current node.
    if (name == "form") {
      const bool in_template = _find("template", 0) != 0;
      if (!in_template) {
        const bool was_open = form_open_;
        form_open_ = false;
        if (!was_open) return;
      }
      const std::size_t i = _find("form", kScope);
      if (!i) return;
      while (stack_.size() > 1 && (stack_.back().flags & kImplied) && !(stack_.back().flags & kForeign)) _pop();
      if (in_template) {
        if (stack_.back().name == "form" && !(stack_.back().flags & kForeign)) _pop();
        return;
      }
      stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
    // In a select, option and option group end tags close only what is
    // current; elsewhere they are like any other end tag.
    if (name == "option" && _select_mode()) {
      if (stack_.back().name == "option" && !(stack_.back().flags & kForeign)) _pop();
      return;
    }
    if (name == "optgroup" && _select_mode()) {
      if (stack_.size() > 2 && stack_.back().name == "option" && stack_[stack_.size() - 2].name == "optgroup") _pop();
      if (stack_.back().name == "optgroup" && !(stack_.back().flags & kForeign)) _pop();
      return;
    }
    if (name == "select") {
      for (std::size_t i = stack_.size() - 1; i > 0; --i) {
        if (stack_[i].name == "select" && !(stack_[i].flags & kForeign)) {
          _pop_through(i);
          return;
        }
        if (stack_[i].name != "option" && stack_[i].name != "optgroup") return;
      }
      return;
    }
    if ((flags & kTablePart) || name == "table") {
      if (name == "col") return;
      if (const std::size_t i = _find(name, kTableScope)) {
        if (_pop_through(i)) _clear_to_marker();
      }
      return;
    }
    if (flags & kHeading) {
      for (std::size_t i = stack_.size() - 1; i > 0; --i) {
        const Open& open = stack_[i];
        if ((open.flags & kHeading) && !(open.flags & kForeign)) {
          _pop_through(i);
          return;
        }
        if (open.flags & kScope) return;
      }
      return;
    }
    if (name == "li") {
      if (const std::size_t i = _find(name, kScope | kListScope)) _pop_through(i);
      return;
    }
    if (name == "p") {
      // Without an open p, the builder makes an empty one.
      if (!_find("p", kScope | kButtonScope)) {
        _count_element();
        _check_depth(1);
      }
      _close_p();
      return;
    }
    if ((flags & kFormatting) && _adoption_agency(name) != 0) return;
    if (((flags & kSpecial) && (flags & (kClosesP | kMarker))) || name == "button" || name == "template") {
      if (const std::size_t i = _find(name, name == "template" ? Flags{0} : kScope)) {
        _pop_through(i);
        if (flags & kMarker) _clear_to_marker();
      }
      return;
    }
    // Any other end tag: the nearest HTML element of that name, unless a
    // special element stands above it. The library tells elements apart by
    // their known tag, so an end tag of a name it does not know closes the
    // nearest element whose name it does not know either.
    const bool unknown = is_unknown_to_library(name);
    for (std::size_t i = stack_.size() - 1; i > 0; --i) {
      const Open& open = stack_[i];
      if (!(open.flags & kForeign) && (open.name == name || (unknown && is_unknown_to_library(open.name)))) {
        _pop_through(i);
        return;
      }
      // Foreign elements are passed over unless they are special.
      if (open.flags & kSpecial) return;
    }
  }

  std::string_view markup_;
  std::size_t depth_limit_;
  std::size_t element_limit_;
  HtmlShape shape_;
  bool over_ = false;
  bool name_lost_ = false;
  bool form_open_ = false;  // the builder's form element pointer is set
  std::vector<Open> stack_{Open{"html", flags_of("html"), {}}};
  // pending_ counts the entries of all segments.
  std::vector<Segment> segments_;
  std::size_t next_segment_ = 1;
  std::size_t next_order_ = 0;
  std::size_t pending_ = 0;
};

}  // namespace

HtmlShape estimate_html_shape(std::string_view markup, std::size_t depth_limit, std::size_t element_limit) {
  return Replay(markup, depth_limit, element_limit).run();
}

}  // namespace owlore
