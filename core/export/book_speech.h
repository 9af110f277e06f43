// The one synthesis every export of a book shares: which sentences are
// spoken, in which order, with which voice and speed, and where each one
// lands in the joined audio. The audiobook, its subtitles and the read-along
// book are all made from it, so their sound and their times agree sample for
// sample.
//
// Called on the exporting thread; the speaking itself runs on
// OrderedSynthesis's workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/export/export_request.h"
#include "core/speech/speech_engine.h"
#include "core/system/cancel.h"

namespace owlore {

// Whether a sentence of the book is handed to the voice at all. A sentence
// that is not takes no time in any export and gets neither a cue nor a clip;
// every export asks here, so the decision can change in one place.
bool is_spoken_sentence(std::string_view sentence);

// The samples at 24000 Hz of the joined audio, in book order.
struct BookSpeechSink {
  // Before the sentences of chapter c (every chapter, in order); may be empty.
  std::function<void(std::size_t c)> chapter_begins;
  // One sentence's samples at a time; each ends in the sentence's pause.
  std::function<void(const std::int16_t* samples, std::size_t count)> samples;
};

// How far the speaking of a book has come. It is up to date whenever the
// sink is called: the sentence being handed over is already counted in it,
// so a resumed export that starts from a copy taken then goes on exactly
// where this one would have.
struct SpokenBook {
  double duration = 0.0;  // set at the end
  std::uint64_t samples = 0;
  std::size_t unspoken = 0;
  std::vector<double> chapter_starts;  // seconds, one per chapter begun
  std::vector<SentenceTime> sentence_times;
  std::size_t chapter = 0;        // the chapter being spoken
  std::size_t next_sentence = 0;  // every sentence before it is done with
  std::size_t done = 0;           // spoken sentences handed to the voice so far
};

// Speaks every sentence of request.book that is_spoken_sentence admits, from
// where book stands on (a fresh SpokenBook: from the start), on the
// synthesis workers and hands the samples to sink in book order. A sentence
// that cannot be spoken costs that sentence only: it is logged, counted and
// takes no time. report receives 0..84 before each spoken sentence, total
// being the number of sentences of the book. Throws Cancelled.
void speak_book(SpeechEngine& engine, const ExportRequest& request, std::size_t total,
                const std::function<void(int)>& report, const CancelToken& cancel, unsigned workers,
                const BookSpeechSink& sink, SpokenBook& book);

// The progress value reported before the next spoken sentence: the quotient
// comes first, so 49 of 85 reports 48, not 49.
int speaking_percent(std::size_t done, std::size_t total);

}  // namespace owlore
