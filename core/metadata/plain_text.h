// Plain-text books as people publish them: prose hard-wrapped at a fixed
// width (Project Gutenberg), a title page in the file's header, and the
// markup of Aozora Bunko texts. The book reader turns such a file into the
// text it segments. Pure functions over UTF-8 with line feeds for line ends;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/metadata/readings.h"

namespace owlore {

struct TextFileHeader {
  std::optional<std::string> title;
  std::optional<std::string> author;
};

// The book in a Project Gutenberg text: what lies between the line that
// starts it ("*** START OF THE PROJECT GUTENBERG EBOOK ...", or the
// "*END*THE SMALL PRINT!..." line that ends the licence at the top of the
// oldest files) and the line that ends it ("*** END OF THE PROJECT
// GUTENBERG EBOOK ...", "End of the Project Gutenberg EBook of ...", "End
// of Project Gutenberg's ..."), in any of their historical spellings. The
// distributor's header and licence lie outside, and so do the blank lines
// right after the start line. The book runs from the first start line to
// the first end line after it, whatever end lines stand before the start.
// Either line may be missing; a text with neither is its own book, and so
// is one whose start line is followed by nothing but an end line. The
// result is a part of text.
std::string_view gutenberg_book(std::string_view text);

// Whether the text opens with the heading of Project Gutenberg's licence
// ("*** START: FULL LICENSE ***", "THE FULL PROJECT GUTENBERG LICENSE"): a
// part of a book that holds nothing else.
bool is_gutenberg_licence(std::string_view text);

// The title and author a file's own header names: the "Title:" and
// "Author:" lines before a Project Gutenberg "*** START OF" line (an
// indented line continues the field before it); the lines above the
// notation notes of an Aozora Bunko text (its first line the title, its
// last the author, after a subtitle and before a translator, who is not the
// author); or a title line and a "by AUTHOR" line opening the text. Empty
// when there is no such header.
TextFileHeader read_text_file_header(std::string_view text);

// The book without the credits of those who made its file: with gutenberg
// (the text is a Project Gutenberg book), the paragraphs that open it
// crediting who produced or transcribed it ("Produced by ...", "Transcribed
// from the 1908 edition by ..."); in an Aozora Bunko text, the closing
// block from its "底本：" line on. A part of text.
std::string_view without_credits(std::string_view text, bool gutenberg);

// Whether the text is an Aozora Bunko file, whose ruby (《》 with its
// optional ｜ marker) and annotations (［＃…］) are markup.
bool is_aozora_text(std::string_view text);

// The text without Aozora Bunko notation: ruby readings and their markers,
// annotations (with the ※ that stands for a character they describe), and
// the notes that explain the notation. A line that held only notation goes.
// The ruby readings are kept beside the text, each on its base: the text
// since the ｜ that marks its start, else the run of kanji (or of kana, or
// of letters) before it.
struct AozoraText {
  std::string text;
  std::vector<TextReading> readings;  // in text order
};
AozoraText remove_aozora_notation(std::string_view text);

// A heading of a plain-text book: where its chapter begins in the text
// (the heading line's first byte), its title ("CHAPTER I. Down the
// Rabbit-Hole"), and its depth: 0 for a book or part (BOOK ONE, PART II,
// 第一篇), 1 for a chapter (CHAPTER I, 第三章), 2 for a number standing
// alone (a Roman "IV." or a kanji numeral 四).
struct TextHeading {
  std::size_t offset = 0;
  std::string title;
  int depth = 0;
  bool operator==(const TextHeading&) const = default;
};

// The headings of a text as reflow_plain_text gives it: lines that stand
// alone after a blank line (or at the start) and read as a heading, with
// the short line under one that names it ("CHAPTER I." then "Down the
// Rabbit-Hole"). A kind counts only where the text has at least two of it,
// so that ordinary prose is never cut. In text order.
std::vector<TextHeading> find_text_headings(std::string_view text);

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
