/*
 * Carries readings from byte ranges in a whole text to the marked-up strings a speech engine
 * takes. follow_whitespace_changes shifts the ranges after a change of whitespace,
 * readings_in_sentences makes them relative to a sentence, and speech_texts hands each sentence
 * its run of readings for speech_text to wrap. The passes move their cursors only forwards, so
 * readings out of order are lost.
 */
#include "core/metadata/readings.h"

#include <algorithm>

#include "core/metadata/chapter.h"
#include "core/base/text.h"

namespace owlore {

std::vector<Reading> readings_in_sentences(const std::vector<std::string>& sentences,
                                           const std::vector<TextReading>& readings) {
  std::vector<Reading> placed;
  std::size_t sentence = 0;
  std::size_t start = 0;  // where sentence begins in the text
  for (const TextReading& reading : readings) {
    // A reading that starts exactly where a sentence ends belongs to the next: with sentences of 6
    // and 9 bytes, offset 6 lands in sentence 1 at offset 0.
    while (sentence < sentences.size() && start + sentences[sentence].size() <= reading.offset) {
      start += sentences[sentence].size();
      ++sentence;
    }
    if (sentence == sentences.size()) break;
    if (reading.offset + reading.length > start + sentences[sentence].size()) continue;
    placed.push_back({sentence, reading.offset - start, reading.length, reading.text});
  }
  return placed;
}

namespace {

// Moves pos past the whitespace at it.
void skip_whitespace(std::string_view s, std::size_t& pos) {
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_whitespace(next_code_point(s, next))) return;
    pos = next;
  }
}

}  // namespace

std::vector<TextReading> follow_whitespace_changes(std::string_view before, std::string_view after,
                                                   std::vector<TextReading> readings) {
  std::vector<TextReading> moved;
  std::size_t b = 0;
  std::size_t a = 0;
  // Steps both texts past their next character other than whitespace, the
  // same in both; false at the end or where they differ after all.
  const auto step = [&] {
    skip_whitespace(before, b);
    skip_whitespace(after, a);
    if (b >= before.size() || a >= after.size()) return false;
    std::size_t next = b;
    next_code_point(before, next);
    const std::size_t length = next - b;
    if (before.substr(b, length) != after.substr(a, length)) return false;
    b += length;
    a += length;
    return true;
  };
  for (TextReading& reading : readings) {
    const std::size_t end = reading.offset + reading.length;
    for (;;) {
      skip_whitespace(before, b);
      if (b >= reading.offset) break;
      // Once the texts differ, no later position can be matched, so only the readings already
      // moved are returned.
      if (!step()) return moved;
    }
    skip_whitespace(after, a);
    const std::size_t start = a;
    std::size_t stop = a;
    while (b < end) {
      if (!step()) return moved;
      // Taken before the next whitespace is skipped, so the range keeps whitespace inside the base
      // but none after it: "ab" that became "a b" gets length 3.
      stop = a;
      skip_whitespace(before, b);
    }
    // A base of whitespace alone takes no step, leaves stop at start and is dropped.
    if (stop > start) moved.push_back({start, stop - start, std::move(reading.text)});
  }
  return moved;
}

std::string speech_text(std::string_view sentence, const Reading* first, const Reading* last) {
  std::string out;
  out.reserve(sentence.size() + 64);
  std::size_t done = 0;
  for (const Reading* r = first; r != last; ++r) {
    // An offset below done would wrap the unsigned subtraction in the next line, so an overlapping
    // reading is skipped, as is one that runs past the sentence.
    if (r->offset < done || r->offset + r->length > sentence.size()) continue;
    out.append(sentence.substr(done, r->offset - done));
    out += kAnnotationAnchor;
    out.append(sentence.substr(r->offset, r->length));
    out += kAnnotationSeparator;
    out += r->text;
    out += kAnnotationTerminator;
    done = r->offset + r->length;
  }
  out.append(sentence.substr(done));
  return out;
}

std::vector<std::string> speech_texts(const std::vector<Chapter>& chapters) {
  const bool any = std::any_of(chapters.begin(), chapters.end(), [](const Chapter& c) { return !c.readings.empty(); });
  if (!any) return {};
  std::vector<std::string> texts;
  for (const Chapter& chapter : chapters) {
    const Reading* reading = chapter.readings.data();
    const Reading* const end = reading + chapter.readings.size();
    for (std::size_t i = 0; i < chapter.sentences.size(); ++i) {
      // Readings must be sorted by sentence: the cursor passes only those equal to i, so one left
      // behind would block the rest of its chapter.
      const Reading* first = reading;
      while (reading != end && reading->sentence == i) ++reading;
      texts.push_back(first == reading ? chapter.sentences[i] : speech_text(chapter.sentences[i], first, reading));
    }
  }
  return texts;
}

}  // namespace owlore
