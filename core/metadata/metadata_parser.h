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

struct ParsedBook {
  std::string title;
  std::string author;
  std::vector<std::string> covers;  // encoded image bytes, best first; empty for text books
  std::vector<Chapter> chapters;    // empty means the book could not be read
};

class MetadataParser {
 public:
  // Never throws: every failure is absorbed into a partial result.
  static ParsedBook parse_book(const std::filesystem::path& path);

  // (title, author) guessed from a file name without directory.
  static std::pair<std::string, std::string> parse_filename(std::string_view file_name);

  // flatten_toc and get_candidate_images are declared beside the EPUB reader's types.
};

}  // namespace owlore
