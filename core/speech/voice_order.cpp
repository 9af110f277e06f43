/*
 * Moves voices to the front by a substring test on their names, and cuts text into words and
 * lines.
 */
#include "core/speech/voice_order.h"

#include <algorithm>
#include <cctype>

namespace owlore {

std::vector<VoiceEntry> japanese_first(std::vector<VoiceEntry> voices) {
  auto mentions_ja = [](const VoiceEntry& v) {
    std::string lower = v.name;
    // Goes through unsigned char because tolower is undefined for negative values, which UTF-8
    // bytes have where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("ja") != std::string::npos;
  };
  std::stable_partition(voices.begin(), voices.end(), mentions_ja);
  return voices;
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (pos < line.size()) {
    while (pos < line.size() && is_space(line[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !is_space(line[pos])) ++pos;
    // Blanks at the end of the line leave pos at start, so they add no empty field.
    if (pos > start) fields.push_back(line.substr(start, pos - start));
  }
  return fields;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Steps over the '\n': "a\n\nb" gives "a", "" and "b", but "a\n" gives "a" alone. A '\r' stays
    // in its line.
    start = end + 1;
  }
  return lines;
}

}  // namespace owlore
