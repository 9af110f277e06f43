#include "core/export/export_book.h"

#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/export/export_journal.h"
#include "core/export/webvtt.h"
#include "core/system/log.h"
#include "core/system/temp_file.h"
#include "core/system/i18n.h"

namespace owlore {

namespace fs = std::filesystem;

void log_core(std::string_view text) { log_line("[DEBUG-Core] " + std::string(text)); }

namespace {

// How an export that stopped on an exception ended: cancelled, or failed
// with the writer's message for it. Called from within a catch block.
void record_failure(ExportOutcome& outcome, const ExportWriter& writer) {
  try {
    throw;
  } catch (const Cancelled&) {
    log_core("Export Cancelled: nothing was written");
    outcome.result = ExportResult::cancelled;
  } catch (const std::exception& e) {
    outcome.error = writer.failure_message(e);
    log_core("Export Fatal: " + outcome.error);
    outcome.result = ExportResult::failed;
  }
}

TempFile make_part_beside(const fs::path& target) {
  try {
    return TempFile(make_file_beside(target));
  } catch (const fs::filesystem_error& e) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    throw std::runtime_error(
        format_text(_("cannot create a file in %s: %s"), dir.c_str(), e.code().message().c_str()));
  }
}

}  // namespace

namespace {

// The journal's side of the checkpoints: the speaking as it stood at each
// point the writer marked, until the writer says the point is reached.
class JournalPoints : public ExportCheckpoints {
 public:
  JournalPoints(ExportJournal& journal, const SpokenBook& book) : journal_(journal), book_(book) {}

  void mark(std::uint64_t key) override { marked_[key] = SpeechPoint::of(book_); }

  void reached(std::uint64_t key, const std::string& writer_state) override {
    const auto it = marked_.find(key);
    if (it == marked_.end()) return;
    journal_.append(book_, it->second, writer_state);
    marked_.erase(marked_.begin(), std::next(it));
  }

 private:
  ExportJournal& journal_;
  const SpokenBook& book_;
  std::map<std::uint64_t, SpeechPoint> marked_;
};

}  // namespace

ExportOutcome export_book(SpeechEngine& engine, const ExportRequest& request,
                          const std::function<void(int)>& progress, const CancelToken& cancel, ExportWriter& writer,
                          unsigned speech_workers) {
  const std::size_t total = request.book ? request.book->sentences.size() : 0;
  if (total == 0) return {ExportResult::nothing_to_speak, {}, 0, {}, {}};
  const auto report = [&](int percent) {
    if (progress) progress(percent);
  };

  log_line("");
  log_core("=== " + std::string(writer.kind()) + " Export Started ===");
  writer.log_start(request);
  writer.prepare();

  ExportOutcome outcome;
  const fs::path target(request.output_path);
  const std::string header = export_journal_header(request);
  // What interrupted exports left in the folder is looked at first: the one
  // this export can go on from is taken over, what none can is removed.
  std::optional<ExportJournal> journal = tidy_export_folder(target, header);
  std::optional<TempFile> part;
  SpokenBook book;
  std::optional<JournalPoints> points;
  try {
    if (journal && writer.resumable()) {
      part.emplace(journal->part());
      book = journal->speech();
      points.emplace(*journal, book);
      try {
        writer.resume(part->path(), journal->writer_states(), *points);
        const int before = speaking_percent(book.done, total);
        log_core("Resuming from sentence " + std::to_string(book.next_sentence + 1) + " (" + std::to_string(before) +
                 " % done before) in " + part->path().filename().string());
        if (request.resumed) request.resumed(before);
      } catch (const std::exception& e) {
        log_core(std::string("Cannot resume, starting afresh: ") + e.what());
        journal->remove();
        journal.reset();
        part.reset();
        points.reset();
        book = {};
      }
    } else if (journal) {
      // This writer cannot go on from it: its files go.
      const fs::path old = journal->part();
      journal->remove();
      journal.reset();
      std::error_code ec;
      fs::remove(old, ec);
    }
    if (!part) {
      part.emplace(make_part_beside(target));
      journal.emplace(ExportJournal::create(part->path(), header));
      points.emplace(*journal, book);
      writer.begin(part->path(), *points);
    }
    speak_book(engine, request, total, report, cancel, speech_workers, writer.sink(), book);
    outcome.unspoken = book.unspoken;
    // Copied, not moved: the journal still reads them while the writer
    // completes the file.
    outcome.chapter_starts = book.chapter_starts;
    outcome.sentence_times = book.sentence_times;
    if (book.unspoken > 0) {
      log_core("Sentences that could not be spoken (missing from the audiobook): " + std::to_string(book.unspoken));
    }
    if (book.samples == 0) {
      throw std::runtime_error(_("none of the book's sentences could be spoken, so there is no audio to write"));
    }
    report(90);
    cancel.throw_if_cancelled();
    writer.finish(outcome, book, cancel);
    report(95);
    cancel.throw_if_cancelled();
    writer.seal(part->path());

    // The file began as a private one; it gets the permissions of an
    // ordinary document so that players and media servers of other users
    // can read it.
    fs::permissions(part->path(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    PendingSubtitles subtitles(request, outcome.sentence_times);
    std::error_code ec;
    fs::rename(part->path(), target, ec);
    if (ec) {
      const char* where = request.format == ExportFormat::epub ? _("cannot put the book at %s: %s")
                                                               : _("cannot put the audiobook at %s: %s");
      throw std::runtime_error(format_text(where, request.output_path.c_str(), ec.message().c_str()));
    }
    part->release();
    journal->remove();
    subtitles.keep();
    log_core("Moved to output path: " + request.output_path);
    writer.placed(outcome);
    log_core("=== " + std::string(writer.kind()) + " Export Successfully Finished ===");
    outcome.result = ExportResult::written;
  } catch (...) {
    record_failure(outcome, writer);
  }
  // A failed or cancelled export leaves nothing to go on from.
  if (journal && outcome.result != ExportResult::written) journal->remove();
  journal.reset();
  part.reset();
  try {
    report(100);
  } catch (...) {
    // The caller learns that the export is over when the call returns; a
    // callback that fails on the last report changes nothing of the result.
  }
  return outcome;
}

}  // namespace owlore
