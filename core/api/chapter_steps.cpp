/*
 * Finds places to move to from the chapters' sorted starts and a search for sentences with words.
 * chapter_step takes the current chapter from chapter_of and walks away from it, asking
 * first_words_of_chapter for each landing place. Results are indices into the whole book's
 * sentence list, not into a chapter.
 */
#include "core/api/chapter_steps.h"

#include <algorithm>
#include <span>
#include <string>

#include "core/metadata/sentences.h"

namespace owlore {

std::optional<std::size_t> chapter_of(const Book& book, std::size_t idx) {
  // Chapters follow one another in the sentence list, so their starts are sorted.
  const auto after = std::upper_bound(book.chapters.begin(), book.chapters.end(), idx,
                                      [](std::size_t i, const Book::ChapterRun& c) { return i < c.first; });
  if (after == book.chapters.begin()) return std::nullopt;
  // With starts 0, 10 and 25, index 12 finds the chapter at 25 as the first later one; one less is
  // chapter 1.
  return static_cast<std::size_t>(after - book.chapters.begin()) - 1;
}

std::optional<std::size_t> first_words_of_chapter(const Book& book, std::size_t k) {
  if (k >= book.chapters.size()) return std::nullopt;
  const std::span<const std::string> sentences = book.chapter_sentences(k);
  const auto found = std::find_if(sentences.begin(), sentences.end(), [](const std::string& s) { return has_words(s); });
  if (found == sentences.end()) return std::nullopt;
  return book.chapters[k].first + static_cast<std::size_t>(found - sentences.begin());
}

std::optional<std::size_t> last_words_of_chapter(const Book& book, std::size_t k) {
  if (k >= book.chapters.size()) return std::nullopt;
  const std::span<const std::string> sentences = book.chapter_sentences(k);
  const auto found = std::find_if(sentences.rbegin(), sentences.rend(), [](const std::string& s) { return has_words(s); });
  if (found == sentences.rend()) return std::nullopt;
  // A chapter starting at 10 with 5 sentences, the last two without words, gives 10 + 5 - 1 - 2 =
  // 12.
  return book.chapters[k].first + sentences.size() - 1 - static_cast<std::size_t>(found - sentences.rbegin());
}

std::optional<std::size_t> chapter_step(const Book& book, std::size_t idx, long long n) {
  if (n == 0) return std::nullopt;
  const std::optional<std::size_t> current = chapter_of(book, idx);
  std::optional<std::size_t> landed;
  if (n > 0) {
    // Only a chapter with words uses up a step; landed keeps the furthest one when the book ends
    // first.
    for (std::size_t k = current ? *current + 1 : 0; k < book.chapters.size() && n > 0; ++k) {
      if (const auto start = first_words_of_chapter(book, k)) {
        landed = start;
        --n;
      }
    }
    return landed;
  }
  // k is unsigned, so it is tested before it is lowered; the first chapter looked at is the one
  // before the current.
  for (std::size_t k = current.value_or(0); k-- > 0 && n < 0;) {
    if (const auto start = first_words_of_chapter(book, k)) {
      landed = start;
      ++n;
    }
  }
  if (landed) return landed;
  // Nothing before: the start of the first chapter with words, which may be
  // the current one.
  for (std::size_t k = 0; k < book.chapters.size(); ++k) {
    if (const auto start = first_words_of_chapter(book, k)) return start;
  }
  return std::nullopt;
}

}  // namespace owlore
