// Chapters as places to move to: which chapter holds a sentence, where a
// chapter's words begin and end, and where a step by chapters lands. Used by
// the chapter keys and by the sleep timer's stop at a chapter's end.
//
// Pure functions of an immutable Book; any thread.
#pragma once

#include <cstddef>
#include <optional>

#include "core/metadata/book.h"

namespace owlore {

// The chapter that holds sentence idx: the last one that starts at or before
// it. Absent for a book without chapters or an index before the first.
std::optional<std::size_t> chapter_of(const Book& book, std::size_t idx);

// The first and the last sentence with words of chapter k; absent when it
// has none (or there is no chapter k).
std::optional<std::size_t> first_words_of_chapter(const Book& book, std::size_t k);
std::optional<std::size_t> last_words_of_chapter(const Book& book, std::size_t k);

// Where a step of n chapters from sentence idx lands: the first sentence with
// words of the n-th chapter with words after the one holding idx (before
// it, for a negative n), or of the furthest there is. Backwards from the
// first such chapter it lands on that chapter's own start; forwards from the
// last it is absent, as there is nowhere to go; so is a step of 0.
std::optional<std::size_t> chapter_step(const Book& book, std::size_t idx, long long n);

}  // namespace owlore
