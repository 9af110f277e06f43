// MetadataParser: reads a book file (EPUB or UTF-8 text) into title, author,
// cover candidates and chapters. Stateless; results belong to the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/image/image_header.h"
#include "core/metadata/chapter.h"

namespace owlore {

class EpubBook;
struct TocEntry;

// A cover candidate: one picture of the book, by reference. Nothing of it
// is read until something shows or uses it (read_cover_candidate).
struct CoverCandidate {
  std::string entry;         // its file in the book's container
  std::uint64_t length = 0;  // its size as the container records it
  bool operator==(const CoverCandidate&) const = default;
};

struct ParsedBook {
  std::string title;
  std::string author;
  std::string language;                 // dc:language as declared; empty when none (and for text books)
  std::vector<CoverCandidate> covers;   // best first; empty for text books
  std::vector<Chapter> chapters;    // empty means the book could not be read
  bool right_to_left = false;       // declared so, or written mostly in right-to-left scripts
  // When chapters is empty: why, in plain words for the user, e.g. "The file
  // is not an EPUB book: it is not a zip archive."
  std::string problem;
};

class MetadataParser {
 public:
  // Never throws: every failure is absorbed into a partial result. An EPUB
  // is read in a child process, so that a book that crashes a library
  // fails to open instead of ending the program.
  static ParsedBook parse_book(const std::filesystem::path& path);

  // As parse_book, but entirely in the calling process, where a crash in a
  // library is a crash of the caller: for fuzzing and measuring the reader.
  static ParsedBook parse_book_in_process(const std::filesystem::path& path);
  // With this many threads helping to take an EPUB's documents apart
  // (parse_book uses one fewer than the cores); the book is the same.
  static ParsedBook parse_book_in_process(const std::filesystem::path& path, unsigned helpers);

  // As parse_book, but the book is handed to present where it was read (for
  // an EPUB, in the child process) and only what present makes of it comes
  // back: for tools that print a book rather than keep it, so that the book
  // is not copied out of the child and rebuilt. present may throw nothing.
  static std::string parse_book_into(const std::filesystem::path& path,
                                     const std::function<std::string(const ParsedBook&)>& present);

  // (title, author) guessed from a file name without directory.
  static std::pair<std::string, std::string> parse_filename(std::string_view file_name);

  // The table of contents as (target, title) pairs, depth first, every
  // group's heading before its children.
  static std::vector<std::pair<std::string, std::string>> flatten_toc(const std::vector<TocEntry>& toc);

  // The book's pictures ranked as cover candidates, best first; no two of
  // the same length. Images are measured from their headers and SVGs from
  // their declared size; nothing is decoded or drawn. Images that are
  // missing or cannot be measured are left out; a failure to walk the book
  // itself throws.
  static std::vector<CoverCandidate> get_candidate_images(const EpubBook& book);
};

// The candidate's bytes as the book stores them; absent when the book or
// that file in it cannot be read.
std::optional<std::string> read_cover_candidate(const std::filesystem::path& book, const CoverCandidate& candidate);

// The candidate's picture size, measured as ranking measures it: from the
// start of its file, all of it only when the header reaches further. Absent
// when the file cannot be read or measured.
std::optional<ImageSize> measure_cover_candidate(const std::filesystem::path& book, const CoverCandidate& candidate);

}  // namespace owlore
