// Cutting book text into sentences.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace owlore {

// Cuts UTF-8 text into sentences: after "。", "！", "？" or a line feed, and
// after ".", "?" or "!" together with the one whitespace code point that
// follows. Sentences are not trimmed; a blank remainder after the last cut is
// dropped. Pure and thread-safe.
std::vector<std::string> split_sentences(std::string_view text);

}  // namespace owlore
