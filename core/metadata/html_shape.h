// What the HTML tree builder will make of a piece of markup, estimated from
// above without building anything: how deep its stack of open elements can
// grow and how many elements it creates.
//
// The HTML library is quick for shallow trees but searches its stack of open
// elements at almost every tag, so markup that makes the stack deep costs
// time quadratic in its length (a million unclosed <rb> took minutes). A
// count of tags cannot tell how deep the builder goes: HTML closes a <p> at
// the next <p>, but nests a <p> inside an <optgroup> inside an <optgroup>, and
// reopens unclosed formatting elements after every block. So this replays
// the parts of the tree construction rules that decide nesting (the in-body
// rules, tables, select, ruby, foreign content, the list of active
// formatting elements and its markers) on a stack of names, with the same
// tokenizer rules for tags, attributes, comments and raw text. Where a rule
// is not followed exactly, the replay keeps more open than the builder does,
// never less. Linear in the markup: it stops as soon as either limit is
// passed. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace owlore {

struct HtmlShape {
  std::size_t depth = 0;     // open elements below the root at the deepest point
  std::size_t elements = 0;  // elements created, reopened formatting elements included
  // Markup that the estimate does not follow and no real book holds, so it
  // is refused rather than guessed at: SVG or MathML holding an element
  // named like one of HTML's table, select or document elements (the
  // library takes it for the HTML element when it works out which rules
  // apply, and some such markup trips its internal assertions, which abort
  // the program), CDATA sections where HTML rules read them (likewise),
  // templates whose content follows table rules, and a MathML
  // annotation-xml whose encoding is written with a character reference.
  bool unsupported = false;
};

// Counting stops once the depth passes depth_limit or the elements pass
// element_limit; the result then exceeds that limit.
HtmlShape estimate_html_shape(std::string_view markup, std::size_t depth_limit, std::size_t element_limit);

}  // namespace owlore
