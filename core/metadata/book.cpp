/*
 * Flattens parsed chapters into one sentence list with index runs over it, and converts back to
 * chapter records when asked. A sentence index is global to the book, so code working per chapter
 * adds or subtracts the run's start. Positions counted under other sentence rules are translated
 * through byte offsets within a chapter. Chapter titles are also reduced to a single line for
 * display.
 */
#include "core/metadata/book.h"

#include "core/base/text.h"
#include "core/metadata/readings.h"

namespace owlore {

std::shared_ptr<const Book> Book::from_parsed(ParsedBook parsed, std::string path) {
  auto book = std::make_shared<Book>();
  std::size_t total = 0;
  for (const Chapter& chapter : parsed.chapters) total += chapter.sentences.size();
  // Must come before the loop below, which moves the sentences out of the chapters.
  book->speech = speech_texts(parsed.chapters);
  book->sentences.reserve(total);
  book->chapters.reserve(parsed.chapters.size());
  for (Chapter& chapter : parsed.chapters) {
    // The list's size before this chapter is appended is the run's start: chapters of 3 and 2
    // sentences give runs (0, 3) and (3, 2).
    book->chapters.push_back(
        {std::move(chapter.title), book->sentences.size(), chapter.sentences.size(), std::move(chapter.parents)});
    for (std::string& sentence : chapter.sentences) book->sentences.push_back(std::move(sentence));
  }
  book->current_file_path = std::move(path);
  book->title = std::move(parsed.title);
  book->author = std::move(parsed.author);
  book->language = std::move(parsed.language);
  book->right_to_left = parsed.right_to_left;
  book->epub_images = std::move(parsed.covers);
  return book;
}

std::shared_ptr<const Book> Book::from_chapters(const std::vector<Chapter>& chapters, std::string title) {
  ParsedBook parsed;
  parsed.title = std::move(title);
  parsed.chapters = chapters;
  return from_parsed(std::move(parsed), {});
}

std::vector<Chapter> Book::chapter_records() const {
  std::vector<Chapter> records;
  records.reserve(chapters.size());
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const auto text = chapter_sentences(i);
    // Start time stays 0 and readings stay empty, as a Book keeps neither per chapter.
    records.push_back({chapters[i].title, std::vector<std::string>(text.begin(), text.end()), 0.0, chapters[i].parents});
  }
  return records;
}

std::size_t Book::sentence_from_rules(std::size_t index, SentenceRules rules) const {
  if (rules == kSentenceRules) return index;
  // Each chapter's text is cut again as those rules cut it; every rule cuts
  // at a chapter's end, so the chapters stand as they were. Today's sentence
  // is the one that holds the old sentence's first character.
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const auto today = chapter_sentences(i);
    std::string text;
    for (const std::string& sentence : today) text += sentence;
    const std::vector<std::string> then = split_sentences(text, rules);
    if (index >= then.size()) {
      // From here the index counts from the next chapter: 6 becomes 2 after a chapter of 4 old
      // sentences.
      index -= then.size();
      continue;
    }
    std::size_t offset = 0;
    for (std::size_t k = 0; k < index; ++k) offset += then[k].size();
    std::size_t end = 0;
    for (std::size_t k = 0; k < today.size(); ++k) {
      end += today[k].size();
      // With old lengths 10 and 20, index 1 starts at byte 10; if today's first sentence has 15
      // bytes, it holds that byte and k is 0.
      if (offset < end) return chapters[i].first + k;
    }
    return chapters[i].first + today.size() - 1;
  }
  return sentences.size();
}

std::string chapter_mark_title(std::string_view title, std::size_t number) {
  std::string out;
  bool gap = false;
  for (std::size_t pos = 0; pos < title.size();) {
    const std::size_t begin = pos;
    if (is_whitespace(next_code_point(title, pos))) {
      // Leading whitespace sets no gap, and a trailing gap is never written, so " One  Two "
      // becomes "One Two".
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(title.substr(begin, pos - begin));
  }
  if (out.empty()) out = "Chapter " + std::to_string(number);
  return out;
}

}  // namespace owlore
