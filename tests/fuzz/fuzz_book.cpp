// parse_book on any bytes, as an EPUB and as a text file.
#include <cstdint>

#include "core/metadata/metadata_parser.h"
#include "core/metadata/sentences.h"
#include "tests/fuzz/fuzz_support.h"

using namespace owlore;
using fuzz::check;

namespace {

void check_book(const ParsedBook& book) {
  check(fuzz::is_utf8(book.title) && fuzz::is_utf8(book.author), "title and author are valid UTF-8");
  check(is_clean_text(book.title) && is_clean_text(book.author) && is_clean_text(book.language),
        "title, author and language are clean");
  for (const Chapter& chapter : book.chapters) {
    check(fuzz::is_utf8(chapter.title), "chapter titles are valid UTF-8");
    check(is_clean_text(chapter.title), "chapter titles are clean");
    check(!chapter.sentences.empty(), "a kept chapter has sentences");
    for (const std::string& s : chapter.sentences) {
      check(fuzz::is_utf8(s), "sentences are valid UTF-8");
      check(is_clean_text(s), "sentences are clean");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A zip is read as an EPUB, anything else as text, so that real books and
  // texts are seeds as they stand. The name is fixed, and with it the guess
  // of title and author from it.
  const bool epub = size >= 2 && data[0] == 'P' && data[1] == 'K';
  const auto path = fuzz::scratch() / (epub ? "Title - Author.epub" : "Title - Author.txt");
  fuzz::write_file(path, data, size);
  const ParsedBook book = MetadataParser::parse_book_in_process(path);
  check_book(book);
  if (!epub) {
    check(book.covers.empty(), "a text book has no covers");
    // Chapters cut at headings hold the sentences of the whole text.
    std::string joined;
    for (const Chapter& chapter : book.chapters) {
      for (const std::string& sentence : chapter.sentences) joined += sentence;
    }
    std::vector<std::string> again;
    for (const std::string& sentence : split_sentences(joined)) again.push_back(sentence);
    std::size_t count = 0;
    for (const Chapter& chapter : book.chapters) count += chapter.sentences.size();
    check(again.size() == count, "a text book's chapters cut only where sentences end");
  }
  return 0;
}
