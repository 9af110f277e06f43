#include "core/export/book_speech.h"

#include <string>

#include "core/export/ordered_synthesis.h"
#include "core/base/synth_protocol.h"
#include "core/base/text.h"
#include "core/metadata/sentences.h"
#include "core/system/log.h"

namespace owlore {

namespace {

void log_core(std::string_view text) { log_line("[DEBUG-Core] " + std::string(text)); }

// The first 40 code points, each line feed shown as a blank.
std::string text_preview(const std::string& sentence) {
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

SpokenBook speak_book(SpeechEngine& engine, const ExportRequest& request, std::size_t total,
                      const std::function<void(int)>& report, const CancelToken& cancel, unsigned workers,
                      const BookSpeechSink& sink) {
  const Book& text = *request.book;
  // A sentence the book gives readings for is spoken from its speech text.
  const std::vector<std::string>& spoken = text.spoken();
  std::vector<const std::string*> texts;
  for (std::size_t i = 0; i < text.sentences.size(); ++i) {
    if (is_spoken_sentence(text.sentences[i])) texts.push_back(&spoken[i]);
  }
  cancel.throw_if_cancelled();
  OrderedSynthesis synthesis(engine, texts, request.voice_id, request.rate_val, cancel, workers);
  SpokenBook book;
  book.chapter_starts.reserve(text.chapters.size());
  book.sentence_times.reserve(texts.size());
  std::size_t done = 0;
  for (std::size_t c = 0; c < text.chapters.size(); ++c) {
    book.chapter_starts.push_back(static_cast<double>(book.samples) / synth::kSampleRate);
    if (sink.chapter_begins) sink.chapter_begins(c);
    const Book::ChapterRun& run = text.chapters[c];
    for (std::size_t i = run.first; i < run.first + run.count; ++i) {
      const std::string& sentence = text.sentences[i];
      if (!is_spoken_sentence(sentence)) continue;
      // The quotient comes first, so 49 of 85 reports 48, not 49.
      report(static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 85));
      log_line("");
      log_core("Processing chunk " + std::to_string(done + 1) + "/" + std::to_string(total) +
               " | Length: " + std::to_string(code_point_count(sentence)) + " chars");
      log_core("Text Preview: " + text_preview(sentence) + "...");
      ++done;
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
      sink.samples(said.samples.data(), said.samples.size());
      book.sentence_times.push_back({i, book.samples, book.samples + said.samples.size()});
      book.samples += said.samples.size();
    }
    if (request.chapter_spoken) request.chapter_spoken(c);
  }
  book.duration = static_cast<double>(book.samples) / synth::kSampleRate;
  return book;
}

}  // namespace owlore
