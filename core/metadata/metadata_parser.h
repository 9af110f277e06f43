// MetadataParser: reads a book file (EPUB or UTF-8 text) into title, author,
// cover candidates and chapters. Stateless; results belong to the caller.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/metadata/chapter.h"

namespace owlore {

class EpubBook;
struct TocEntry;

struct ParsedBook {
  std::string title;
  std::string author;
  std::string language;             // dc:language as declared; empty when none (and for text books)
  std::vector<std::string> covers;  // encoded image bytes, best first; empty for text books
  std::vector<Chapter> chapters;    // empty means the book could not be read
  bool right_to_left = false;       // declared so, or written mostly in right-to-left scripts
  // When chapters is empty: why, in plain words for the user, e.g. "The file
  // is not an EPUB book: it is not a zip archive."
  std::string problem;
};

class MetadataParser {
 public:
  // Never throws: every failure is absorbed into a partial result.
  static ParsedBook parse_book(const std::filesystem::path& path);

  // (title, author) guessed from a file name without directory.
  static std::pair<std::string, std::string> parse_filename(std::string_view file_name);

  // The table of contents as (target, title) pairs, depth first, every
  // group's heading before its children.
  static std::vector<std::pair<std::string, std::string>> flatten_toc(const std::vector<TocEntry>& toc);

  // The book's images ranked as cover candidates, best first, as stored
  // bytes; no two of the same length. Unreadable or unopenable images are
  // left out; a failure to walk the book itself throws.
  static std::vector<std::string> get_candidate_images(const EpubBook& book);
};

}  // namespace owlore
