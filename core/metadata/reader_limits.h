// The limits that keep a hostile or damaged book an ordinary failure of the
// book reader (the chapters read so far and an "EPUB Parse Error" line)
// instead of a crash or a runaway. Each is far above what real books need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace owlore {

// Bytes one zip member may inflate to. The longest real chapters (a whole
// novel in one file) are a few megabytes; the reader holds a document
// several times over while parsing it, and a 32 MiB member keeps that well
// under a few hundred megabytes. A deflate bomb stops here.
inline constexpr std::uint64_t kMaxMemberBytes = std::uint64_t{32} << 20;

// Bytes all members read from one book may inflate to together, each member
// counted once. Bounds the time spent inflating (about a second per 300 MiB
// here) and the images kept as cover candidates, even when many directory
// entries share one compressed stream.
inline constexpr std::uint64_t kMaxBookBytes = std::uint64_t{512} << 20;

// Deepest element nesting a content document may have. Real books nest a few
// dozen levels. The HTML library frees its tree by recursion and searches
// the open elements at every tag, so deeper markup would exhaust the stack
// or take time quadratic in the depth.
inline constexpr std::size_t kMaxHtmlDepth = 1000;

// The deepest element nesting the markup can produce, counted from its tags
// without parsing: start tags open, end tags close, void and self-closed
// elements and those that HTML closes implicitly at their next sibling (p,
// li, td, option, ...) do not count. Linear in the markup.
std::size_t markup_depth(std::string_view markup);

}  // namespace owlore
