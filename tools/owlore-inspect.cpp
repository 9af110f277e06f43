// owlore-inspect BOOK: prints what the book reader makes of a book file as
// one JSON object, so that real books can be checked by hand and by scripts.
// The reader's own message line, if any, comes first on standard output.
#include <cstdio>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/image/image_header.h"
#include "core/metadata/metadata_parser.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: owlore-inspect BOOK\n";
    return 2;
  }
  const owlore::ParsedBook book = owlore::MetadataParser::parse_book(argv[1]);

  nlohmann::ordered_json out;
  out["title"] = book.title;
  out["author"] = book.author;
  out["covers"] = nlohmann::ordered_json::array();
  for (const owlore::CoverCandidate& cover : book.covers) {
    // Measured from the picture's header or declared size, not drawn.
    const std::optional<std::string> stored = owlore::read_cover_candidate(argv[1], cover);
    const std::optional<owlore::ImageSize> size = stored ? owlore::image_size(*stored) : std::nullopt;
    nlohmann::ordered_json entry;
    entry["file"] = cover.entry;
    entry["bytes"] = cover.length;
    entry["width"] = size ? nlohmann::ordered_json(size->width) : nlohmann::ordered_json(nullptr);
    entry["height"] = size ? nlohmann::ordered_json(size->height) : nlohmann::ordered_json(nullptr);
    out["covers"].push_back(std::move(entry));
  }
  out["chapters"] = nlohmann::ordered_json::array();
  for (const owlore::Chapter& chapter : book.chapters) {
    out["chapters"].push_back({{"title", chapter.title}, {"sentences", chapter.sentences}});
  }
  // Text that is not valid UTF-8 is replaced rather than thrown over: the
  // reader cleans what it returns, but a tool for checking books must not
  // fail on the book it is checking.
  std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
  return 0;
}
