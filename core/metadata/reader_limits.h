// The limits that keep a hostile or damaged book an ordinary failure of the
// book reader (the chapters read so far and an "EPUB Parse Error" line)
// instead of a crash or a runaway. Each is far above what real books need.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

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

// Bytes a plain-text book may hold. Ten times the longest novels (War and
// Peace is 3.2 MB of text, the whole of Proust's Recherche about 7 MB): a
// file larger than that is no book to be read aloud but a log, a dump or a
// device's endless stream, refused before any of it is read.
inline constexpr std::uint64_t kMaxTextBytes = std::uint64_t{64} << 20;

// Deepest nesting of open elements the HTML tree builder may reach in one
// content document. Real books nest a few dozen levels. The HTML library
// searches its open elements at almost every tag, so its time grows with
// the product of the markup's length and this depth.
inline constexpr std::size_t kMaxHtmlDepth = 1000;

// Elements one content document may make. The HTML library spends about
// 400 bytes on an element; real chapters hold a few thousand, a whole novel
// in one file some tens of thousands.
inline constexpr std::size_t kMaxHtmlElements = 250'000;

// What one parse of a content document may take, whatever the estimates
// above missed: memory held by the HTML library, and processor time of the
// parsing thread (a long chapter parses in well under a second).
inline constexpr std::size_t kMaxHtmlParseBytes = std::size_t{256} << 20;
inline constexpr std::chrono::seconds kMaxHtmlParseTime{10};

}  // namespace owlore
