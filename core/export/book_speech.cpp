/*
 * Speaks a book's sentences in order, passing the samples to the sink and recording chapter starts
 * and sentence times as it goes. The texts are gathered first and handed to OrderedSynthesis,
 * whose results the chapter loop then takes one by one. Position and totals live in the
 * SpokenBook, so a call can continue from where an earlier one left it.
 */
#include "core/export/book_speech.h"

#include <algorithm>
#include <string>

#include "core/export/export_book.h"
#include "core/export/ordered_synthesis.h"
#include "core/base/synth_protocol.h"
#include "core/base/text.h"
#include "core/metadata/sentences.h"
#include "core/system/log.h"

namespace owlore {

namespace {

// The first 40 code points, each line feed shown as a blank.
std::string text_preview(const std::string& sentence) {
  // Cuts between code points, so a multi-byte character is never split.
  std::string out;
  std::size_t pos = 0;
  for (int n = 0; n < 40 && pos < sentence.size(); ++n) {
    const std::size_t start = pos;
    if (next_code_point(sentence, pos) == U'\n') {
      out += ' ';
    } else {
      out.append(sentence, start, pos - start);
    }
  }
  return out;
}

}  // namespace

bool is_spoken_sentence(std::string_view sentence) { return has_words(sentence); }

// The scale ends at 85: 1 of 4 sentences done gives 21.25, returned as 21. The total must be above
// zero.
int speaking_percent(std::size_t done, std::size_t total) {
  return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 85);
}

void speak_book(SpeechEngine& engine, const ExportRequest& request, std::size_t total,
                const std::function<void(int)>& report, const CancelToken& cancel, unsigned workers,
                const BookSpeechSink& sink, SpokenBook& book) {
  const Book& text = *request.book;
  // A sentence the book gives readings for is spoken from its speech text.
  const std::vector<std::string>& spoken = text.spoken();
  std::vector<const std::string*> texts;
  for (std::size_t i = book.next_sentence; i < text.sentences.size(); ++i) {
    // The test reads the shown sentence, not its speech text, exactly as the loop below does. If
    // the two differed, next() would return the sound of another sentence.
    if (is_spoken_sentence(text.sentences[i])) texts.push_back(&spoken[i]);
  }
  cancel.throw_if_cancelled();
  OrderedSynthesis synthesis(engine, texts, request.voice_id, request.rate_val, cancel, workers);
  book.chapter_starts.reserve(text.chapters.size());
  book.sentence_times.reserve(book.sentence_times.size() + texts.size());
  for (std::size_t c = book.chapter; c < text.chapters.size(); ++c) {
    book.chapter = c;
    // A resumed export is already within its chapter.
    if (book.chapter_starts.size() == c) {
      book.chapter_starts.push_back(static_cast<double>(book.samples) / synth::kSampleRate);
      if (sink.chapter_begins) sink.chapter_begins(c);
    }
    const Book::ChapterRun& run = text.chapters[c];
    // Resuming at sentence 120 in a chapter of 50 that starts at 100 begins at 120; a later
    // chapter begins at its own first sentence.
    for (std::size_t i = std::max(run.first, book.next_sentence); i < run.first + run.count; ++i) {
      book.next_sentence = i + 1;
      const std::string& sentence = text.sentences[i];
      if (!is_spoken_sentence(sentence)) continue;
      report(speaking_percent(book.done, total));
      log_line("");
      log_core("Processing chunk " + std::to_string(book.done + 1) + "/" + std::to_string(total) +
               " | Length: " + std::to_string(code_point_count(sentence)) + " chars");
      log_core("Text Preview: " + text_preview(sentence) + "...");
      // Counts sentences attempted, so those that fail or give no sound still move the progress
      // on.
      ++book.done;
      const SpokenText said = synthesis.next();
      if (said.error) {
        log_core("-> Exception in engine.synthesize: " + *said.error);
        ++book.unspoken;
        continue;
      }
      const std::uintmax_t bytes = said.samples.size() * 2;
      log_core("-> Generated RAW size: " + std::to_string(bytes) + " bytes");
      if (bytes == 0) {
        log_core("-> WARNING: RAW audio is 0 bytes! (Engine gave no samples)");
        ++book.unspoken;
        continue;
      }
      // A half-open range in samples, taken before the total grows: 12000 samples after 48000 give
      // 48000 to 60000. Failed sentences get no entry.
      book.sentence_times.push_back({i, book.samples, book.samples + said.samples.size()});
      book.samples += said.samples.size();
      sink.samples(said.samples.data(), said.samples.size());
    }
    if (request.chapter_spoken) request.chapter_spoken(c);
  }
  book.next_sentence = text.sentences.size();
  book.duration = static_cast<double>(book.samples) / synth::kSampleRate;
}

}  // namespace owlore
