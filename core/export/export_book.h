// One export from book to finished file, whatever the format: the skeleton
// that the audiobook, the read-along book and the macOS converter path share,
// each of them an ExportWriter that it is given.
//
// export_book owns what every export does alike: the start and end lines of
// the log, the file beside the target that becomes the export's file (so the
// target is replaced whole or not at all), speaking the book (book_speech.h),
// the progress values, the permissions of an ordinary document, the rename
// over the target, the subtitles beside it, how a failure or a cancel ends,
// and the journal with which an interrupted export goes on where it was
// (export_journal.h). A writer adds only what its format needs: where the samples go and
// how the file is completed.
//
// Called on one thread, which receives every progress report and every call
// of the writer.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/export/book_speech.h"
#include "core/export/export_request.h"
#include "core/speech/speech_engine.h"
#include "core/system/cancel.h"

namespace owlore {

// The export's log line: "[DEBUG-Core] " and text.
void log_core(std::string_view text);

// How a writer tells export_book where an interrupted export could go on
// (export_journal.h). Called on the exporting thread.
class ExportCheckpoints {
 public:
  virtual ~ExportCheckpoints() = default;
  // The sound handed to the writer so far ends at a point it may resume at,
  // named key: how far the speaking had come is remembered under it.
  virtual void mark(std::uint64_t key) = 0;
  // The part file durably holds everything before point key: the point goes
  // into the journal with the writer's own state.
  virtual void reached(std::uint64_t key, const std::string& writer_state) = 0;
};

class ExportWriter {
 public:
  virtual ~ExportWriter() = default;

  // The export as its log names it: "M4B" in "=== M4B Export Started ===".
  virtual std::string_view kind() const = 0;
  // Lines the writer adds to the start of the log.
  virtual void log_start(const ExportRequest&) const {}
  // What must be in place before the work starts; a failure here is the
  // caller's, before any progress (the converter path's recording file).
  virtual void prepare() {}
  // part is the empty file beside the target that becomes the export's file.
  virtual void begin(const std::filesystem::path& part, ExportCheckpoints& points) = 0;
  // Whether an export through this writer can go on after an interruption.
  virtual bool resumable() const { return false; }
  // begin() for an export that goes on: part holds what the last of states
  // (the writer's states of every point in the journal, in order) says.
  // Throws when it does not; the export then starts afresh.
  virtual void resume(const std::filesystem::path&, const std::vector<std::string>&, ExportCheckpoints&) {
    throw std::logic_error("this export cannot be resumed");
  }
  // Where the spoken samples go, in book order.
  virtual BookSpeechSink sink() = 0;
  // Everything is spoken (outcome holds the chapters' starts and the
  // sentences' times): completes the sound. Progress 95 follows.
  virtual void finish(const ExportOutcome& outcome, const SpokenBook& book, const CancelToken& cancel) = 0;
  // After 95: the file at part is made whole (the converter path tags its
  // converted file and brings it there); nothing by default.
  virtual void seal(const std::filesystem::path&) {}
  // The file is at the target: what follows it there.
  virtual void placed(const ExportOutcome&) {}
  // The message for the user of a failure that ended the export.
  virtual std::string failure_message(const std::exception& e) const { return e.what(); }
};

// Speaks request.book with engine through writer into request.output_path,
// replacing any file there, and returns how it ended. Progress: one value in
// 0..84 before each spoken sentence, 90 when all is spoken, 95 when the file
// is complete, and 100 at the very end, also after a failure or a cancel;
// nothing at all for a book without sentences. A cancelled or failed export
// leaves no file of its own behind and the target as it was; a book that
// gives no audio at all fails. An export that was killed leaves its part
// file and journal, and the same export started again goes on from them
// (telling request.resumed first), giving the file that an uninterrupted one
// would have given. Throws only what writer.prepare() throws.
ExportOutcome export_book(SpeechEngine& engine, const ExportRequest& request,
                          const std::function<void(int)>& progress, const CancelToken& cancel, ExportWriter& writer,
                          unsigned speech_workers = 0);

}  // namespace owlore
