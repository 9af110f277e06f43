// A chapter of an opened book, as the book reader produces it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/metadata/readings.h"

namespace owlore {

// Between the titles of a nested chapter: "Book One: 1805 — I".
inline constexpr std::string_view kTitleSeparator = " \u2014 ";

struct Chapter {
  // May be empty; never trimmed when it comes from the TOC. A chapter that
  // the table of contents nests under other entries carries their titles
  // first, each followed by kTitleSeparator, so that the seventeen chapters
  // "I" of a long novel are told apart.
  std::string title;
  std::vector<std::string> sentences;  // as split_sentences made them; never empty
  double start_sec = 0.0;              // set by the audiobook export only
  // The titles of the entries that enclose the chapter's own in the table
  // of contents, outermost first, trimmed; empty for a chapter at the top.
  std::vector<std::string> parents = {};
  // The book's readings of words of its sentences (ruby), in sentence and
  // offset order.
  std::vector<Reading> readings = {};
};

}  // namespace owlore
