// Plain-text books as people publish them: prose hard-wrapped at a fixed
// width (Project Gutenberg), a title page in the file's header, and the
// markup of Aozora Bunko texts. The book reader turns such a file into the
// text it segments. Pure functions over UTF-8 with line feeds for line ends;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace owlore {

struct TextFileHeader {
  std::optional<std::string> title;
  std::optional<std::string> author;
};

// The title and author a file's own header names: the "Title:" and
// "Author:" lines before a Project Gutenberg "*** START OF" line (an
// indented line continues the field before it), or the two lines above the
// notation notes of an Aozora Bunko text. Empty when there is no such header.
TextFileHeader read_text_file_header(std::string_view text);

// Whether the text is an Aozora Bunko file, whose ruby (《》 with its
// optional ｜ marker) and annotations (［＃…］) are markup.
bool is_aozora_text(std::string_view text);

// The text without Aozora Bunko notation: ruby readings and their markers,
// annotations (with the ※ that stands for a character they describe), and
// the notes that explain the notation. A line that held only notation goes.
std::string remove_aozora_notation(std::string_view text);

// Whether the text is prose hard-wrapped at a fixed width: lines of at most
// about 80 columns (an ideograph counts two), and most lines that another
// line follows in the same paragraph filled up to the width, so that the
// next word would not have fitted, and not mostly starting with a capital
// as verse does. One line per paragraph, and verse, are not.
bool is_hard_wrapped(std::string_view text);

// The text as paragraphs: in a hard-wrapped text each filled line is joined
// to the next line of its paragraph by a blank (by nothing between two
// ideographs), while short lines (verse, lists, headings) keep their line
// ends; in any text, runs of blank lines become one empty line (none after
// "。", "！" or "？", whose line end is already a sentence of its own) and
// blank lines at either end go.
std::string reflow_plain_text(std::string_view text);

}  // namespace owlore
