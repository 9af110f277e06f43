// Cutting book text into sentences.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace owlore {

// Cuts UTF-8 text into sentences: after "。", "！", "？" or a line feed, and
// after ".", "?" or "!" together with the one whitespace code point that
// follows. Sentences are not trimmed; a blank remainder after the last cut is
// dropped. Pure and thread-safe.
std::vector<std::string> split_sentences(std::string_view text);

// Whether c is a mark that ends a sentence with nothing after it ("。",
// "！", "？"): a line end after it is a sentence of its own.
constexpr bool ends_sentence_alone(char32_t c) { return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F'; }

// Blank sentences are the paragraph breaks between sentences with words:
// nothing to hear or to stop at. So is a sentence of punctuation or symbols
// alone, as a closing bracket cut off after "！" is: a voice has nothing to
// say for it. These find the sentences a reader lands on. Pure and
// thread-safe.

// Whether the sentence has a letter, a digit or an ideograph: the one test
// of whether it is spoken (in playback and export) and whether a reader
// lands on it. A sentence without is heard as a blank one is.
bool has_words(std::string_view sentence);

// The first sentence with words at or after from; when none follows, the
// last one before from; from itself when the list has none at all.
std::size_t sentence_with_words_at(const std::vector<std::string>& sentences, std::size_t from);

// The sentence with words n such sentences after from (before it when n is
// negative), stopping at the last one there is in that direction; from a
// blank sentence the first step forwards lands on the next sentence with
// words.
std::size_t step_over_sentences_with_words(const std::vector<std::string>& sentences, std::size_t from,
                                           long long n);

}  // namespace owlore
