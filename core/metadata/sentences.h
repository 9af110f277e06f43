// Cutting book text into sentences.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace owlore {

// The rules by which text is cut into sentences. A reading position is
// saved as a sentence index, so positions are saved with the rules they
// were counted under, and one counted under earlier rules is mapped to the
// sentences of today's (Book::sentence_from_rules).
enum class SentenceRules : int {
  every_full_stop = 1,  // every full stop before whitespace ends a sentence
  abbreviations = 2,    // but not one that ends "Mr.", "e.g." or an initial
};
inline constexpr SentenceRules kSentenceRules = SentenceRules::abbreviations;

// Cuts UTF-8 text into sentences: after "。", "！", "？" or a line feed, and
// after ".", "?" or "!" together with the one whitespace code point that
// follows. Under today's rules a full stop does not end a sentence where it
// ends an abbreviation that the sentence goes on after: a title before a
// name ("Mr. Samsa", "Dr. Watson", "St. Petersburg"), an initial before
// another or a name ("J. R. R. Tolkien"), "e.g.", "i.e." and "vs.", and
// "etc.", "Jr.", "No." and the like before a lower-case word or a number.
// Sentences are not trimmed; a blank remainder after the last cut is
// dropped. Pure and thread-safe.
std::vector<std::string> split_sentences(std::string_view text, SentenceRules rules = kSentenceRules);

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
