// A chapter of an opened book, as the book reader produces it.
#pragma once

#include <string>
#include <vector>

namespace owlore {

struct Chapter {
  std::string title;                   // may be empty; never trimmed when it comes from the TOC
  std::vector<std::string> sentences;  // as split_sentences made them; never empty
  double start_sec = 0.0;              // set by the audiobook export only
};

}  // namespace owlore
