// core/metadata: reading books. MetadataParser (metadata_parser.h) reads an
// EPUB (in a forked child) or a text file into title, author, chapters of
// sentences and cover candidates by reference; the HTML layer, the EPUB
// container and the sentence splitter serve it. Book (this header) is the
// opened book as the rest of OwLore sees it. It stands on core/base,
// core/system and core/image's header reader.
//
// Book: an opened book as everything after the reader sees it, immutable and
// shared. The reader's chapters are taken apart once into one sentence list
// and the chapters' titles and first sentences, so the text is held once:
// the page, playback and the export all walk the same strings, and a Book is
// handed between threads as std::shared_ptr<const Book>, never copied.
// Cover candidates are held by reference (CoverCandidate) and read when shown.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/metadata/chapter.h"
#include "core/metadata/metadata_parser.h"
#include "core/metadata/sentences.h"

namespace owlore {

struct Book {
  // A chapter as a run of the sentence list.
  struct ChapterRun {
    std::string title;
    std::size_t first = 0;  // index of its first sentence
    std::size_t count = 0;  // its sentences
    // The titles of the table of contents entries that enclose it,
    // outermost first (Chapter::parents).
    std::vector<std::string> parents = {};
  };

  std::string current_file_path;
  std::string title;
  std::string author;
  std::string language;                      // as declared; empty when none
  bool right_to_left = false;
  std::vector<std::string> sentences;        // the sentence list: every chapter's, in order
  // The sentences as the speech engine takes them, with the book's readings
  // (speech_texts); empty when the book gives none.
  std::vector<std::string> speech;
  std::vector<ChapterRun> chapters;
  std::vector<CoverCandidate> epub_images;   // best first; empty for a text book

  // Moves the parsed book's text into a new Book.
  static std::shared_ptr<const Book> from_parsed(ParsedBook parsed, std::string path);
  // A Book of these chapters (their text copied), for callers that hold
  // chapter records.
  static std::shared_ptr<const Book> from_chapters(const std::vector<Chapter>& chapters, std::string title = {});

  // What the speech engine is given for the sentence list.
  const std::vector<std::string>& spoken() const { return speech.empty() ? sentences : speech; }

  std::span<const std::string> chapter_sentences(std::size_t i) const {
    return std::span<const std::string>(sentences).subspan(chapters[i].first, chapters[i].count);
  }
  // The chapters as records, their text copied.
  std::vector<Chapter> chapter_records() const;

  // The sentence in which sentence `index` of this book, as counted under
  // the sentence rules `rules`, begins: where a position saved by an
  // earlier version lands today. sentences.size() when the book had no such
  // sentence under those rules.
  std::size_t sentence_from_rules(std::size_t index, SentenceRules rules) const;
};

// A chapter title as the page's chapter list and the audiobook's marks show
// it: every run of whitespace one blank, none at either end; "Chapter
// {number}" when nothing is left. The result holds no line break of any kind.
std::string chapter_mark_title(std::string_view title, std::size_t number);

}  // namespace owlore
