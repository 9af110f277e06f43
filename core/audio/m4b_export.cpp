/*
 * Speaks a book and leaves the sound as one audiobook file at the requested path, by one of two
 * routes that export_m4b picks from the tools' converter. Both routes hand speak_book a callback
 * that takes the samples as they come, copy its chapter starts, sentence times and unspoken count
 * into the outcome, and work on temporary files until the result is ready to replace the target.
 * The in-process route writes the chapter marks with the audio; the converter route has them added
 * after the move. Exceptions inside either route end in record_failure, which turns them into a
 * cancelled or failed outcome.
 */
#include "core/audio/m4b_export.h"

#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "core/audio/book_speech.h"
#include "core/audio/chapter_list.h"
#include "core/audio/combined_recording.h"
#include "core/audio/m4b_writer.h"
#include "core/audio/mp4_tags.h"
#include "core/audio/webvtt.h"
#include "core/base/text.h"
#include "core/system/app_dirs.h"
#include "core/system/i18n.h"
#include "core/system/log.h"
#include "core/system/move_file.h"
#include "core/system/process.h"
#include "core/system/temp_file.h"

namespace owlore {

namespace fs = std::filesystem;

namespace {

void log_core(std::string_view text) { log_line("[DEBUG-Core] " + std::string(text)); }

std::string trimmed(const std::string& s) { return std::string(trim(s)); }

std::string seconds_text(double duration) {
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.2f", duration);
  return seconds;
}

// Silent when the count is zero, so the line appears in the log only for a book with gaps.
void log_unspoken(std::size_t unspoken) {
  if (unspoken > 0) {
    log_core("Sentences that could not be spoken (missing from the audiobook): " + std::to_string(unspoken));
  }
}

// Marked with N_ here and put through _() where it is thrown, because both export routes use the
// same message.
constexpr const char* kNoAudio = N_("none of the book's sentences could be spoken, so there is no audio to write");

// A file of the user's that happens to carry the chapter list's name is
// renamed out of the way while the list is needed, and put back afterwards.
class SetAside {
 public:
  // symlink_status does not follow links, so a dangling link under this name also counts as a file
  // to keep. With nothing there, kept_ stays empty and the destructor has nothing to do.
  explicit SetAside(const fs::path& path) : path_(path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    try {
      kept_ = make_file_beside(path, ".kept-");
    } catch (const fs::filesystem_error& e) {
      throw std::system_error(e.code(), format_text(_("cannot keep %s"), path.c_str()));
    }
    // The file goes to a name in the same directory, so this is a rename within one file system
    // and its contents are not copied.
    fs::rename(path, kept_, ec);
    if (ec) {
      fs::remove(kept_, ec);
      throw std::system_error(ec, format_text(_("cannot keep %s"), path.c_str()));
    }
  }
  // Uses the error_code form because a destructor must not throw. The list written in the meantime
  // has to be gone by now, or the rename would replace it.
  ~SetAside() {
    std::error_code ec;
    if (!kept_.empty()) fs::rename(kept_, path_, ec);
  }
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;

 private:
  fs::path path_;
  // Empty as long as nothing was set aside; the destructor relies on that.
  fs::path kept_;
};

// Prefers the copy in the resource directory. An error while looking counts as not found, and the
// bare name is returned instead.
fs::path chapter_tool(const ExportTools& tools) {
  const fs::path dir = tools.resource_dir.empty() ? resource_dir() : tools.resource_dir;
  std::error_code ec;
  const fs::path in_resources = dir / "mp4chaps";
  if (fs::exists(in_resources, ec)) return in_resources;
  return "mp4chaps";
}

// Without chapter marks the audiobook is still complete, so every failure
// here is logged and the export counts as finished.
void add_chapter_marks(const std::vector<ChapterMark>& marks, const std::string& output_path,
                       const ExportTools& tools) {
  const fs::path list = chapter_list_path(output_path);
  try {
    // Declared outside the inner try so that it is destroyed after the list has been removed, on
    // success and on failure alike; only then does the user's file take its name back.
    const SetAside users_file(list);
    try {
      {
        // The inner block closes the stream before the tool starts, so the list is complete on
        // disk when it is read. A failed open shows up in the write below, since a stream in a
        // failed state refuses it.
        std::ofstream out(list, std::ios::binary | std::ios::trunc);
        const std::string text = format_chapter_list(marks);
        if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
          throw std::runtime_error(format_text(_("cannot write the chapter list %s"), list.c_str()));
        }
      }
      log_core("Executing mp4chaps for chapter injection...");
      ProcessOptions options;
      options.capture_output = true;
      // The command names only the audiobook. The tool finds the list by its name, which is why
      // chapter_list_path must give exactly that name and a user's file there has to make way.
      const ProcessResult r = Process::run({chapter_tool(tools).string(), "-i", output_path}, options);
      if (r.exit_code != 0) {
        log_core("mp4chaps ERROR! stdout: " + trimmed(r.out) + " | stderr: " + trimmed(r.err));
      }
    } catch (...) {
      std::error_code ec;
      fs::remove(list, ec);
      // Passed on to the outer handler, which logs it; this one exists only to remove the list
      // first.
      throw;
    }
    std::error_code ec;
    fs::remove(list, ec);
  } catch (const std::exception& e) {
    log_core(std::string("Chapter Injection Error: ") + e.what());
  }
}

// How an export that stopped on an exception ended: cancelled, or failed
// with the exception's message. Called from within a catch block.
void record_failure(ExportOutcome& outcome) {
  // Rethrows the exception being handled so that its type can be sorted out in one place for both
  // routes; with no exception in flight this would end the program. Cancelled is caught first so
  // that it is not reported as an error, and only a failure fills outcome.error.
  try {
    throw;
  } catch (const Cancelled&) {
    log_core("Export Cancelled: nothing was written");
    outcome.result = ExportResult::cancelled;
  } catch (const std::exception& e) {
    log_core(std::string("Export Fatal: ") + e.what());
    outcome.result = ExportResult::failed;
    outcome.error = e.what();
  }
}

// The Linux path: one pass from the engine through the AAC encoder into a
// file beside the target, which is renamed over the target once complete.
ExportOutcome export_in_process(SpeechEngine& engine, const ExportRequest& request, std::size_t total,
                                const std::function<void(int)>& report, const CancelToken& cancel,
                                const ExportTools& tools) {
  const std::string& output_path = request.output_path;
  ExportOutcome outcome;
  const fs::path target(output_path);
  // Outside the try so that it outlives the handler and is let go at the end on either outcome.
  std::optional<TempFile> part;
  try {
    try {
      // Made in the target's own directory because the final rename works only within one file
      // system.
      part.emplace(make_file_beside(target));
    } catch (const fs::filesystem_error& e) {
      // A bare file name has no parent path; the message then names the current directory as ".".
      const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
      throw std::runtime_error(
          format_text(_("cannot create a file in %s: %s"), dir.c_str(), e.code().message().c_str()));
    }
    M4bWriter::Encoding encoding;
    encoding.workers = tools.encoder_workers;
    M4bWriter writer(part->path(), {collapse_whitespace(request.title), collapse_whitespace(request.author), request.cover_bytes}, encoding);
    log_core("Encoding AAC in-process (" + std::to_string(M4bWriter::kBitRate / 1000) + " kb/s, " +
             M4bWriter::kCoder + " coder) into " + part->path().filename().string());
    // The callback holds the writer by reference and runs while the book is being spoken, so
    // encoding keeps pace with speech and no whole recording is collected here.
    SpokenBook book =
        speak_book(engine, request, total, report, cancel, tools.speech_workers,
                   {{}, [&writer](const std::int16_t* samples, std::size_t count) {
                      writer.append(samples, count);
                      writer.mark_pause();
                    }});
    // Copied before the check for silence, so an outcome that fails there still tells how many
    // sentences were not spoken.
    outcome.unspoken = book.unspoken;
    outcome.chapter_starts = std::move(book.chapter_starts);
    outcome.sentence_times = std::move(book.sentence_times);
    log_unspoken(book.unspoken);
    if (book.samples == 0) throw std::runtime_error(_(kNoAudio));
    report(90);

    log_line("");
    log_core("Speaking complete. Total AAC size so far: " + std::to_string(writer.audio_bytes()) + " bytes.");
    log_core("Estimated duration: " + seconds_text(book.duration) + " seconds.");
    cancel.throw_if_cancelled();
    log_core("Finishing the M4B in-process (tags, cover and chapter marks are written with it)...");
    const std::vector<ChapterMark> marks = chapter_marks(*request.book, outcome.chapter_starts);
    // Must come before the rename: until the encoder is drained and the index written, the file is
    // incomplete.
    writer.finish(marks);
    report(95);
    // The last point at which cancelling takes effect. From here on the target may be replaced,
    // and the export runs to its end.
    cancel.throw_if_cancelled();

    // The audiobook began as a private file; give it the permissions of an
    // ordinary document so that players and media servers of other users
    // can read it.
    fs::permissions(part->path(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Built before the rename, so that an exception while preparing the subtitles leaves the old
    // target in place; keep() follows only once the audiobook is there.
    PendingSubtitles subtitles(request, outcome.sentence_times);
    std::error_code ec;
    // The rename replaces an existing target in one step, so a reader finds either the old file or
    // the complete new one.
    fs::rename(part->path(), target, ec);
    if (ec) {
      throw std::runtime_error(
          format_text(_("cannot put the audiobook at %s: %s"), output_path.c_str(), ec.message().c_str()));
    }
    // After the rename the temporary name no longer belongs to this export, so the TempFile gives
    // it up.
    part->release();
    subtitles.keep();
    log_core("Moved to output path: " + output_path);
    log_core("Chapter marks written: " + std::to_string(marks.size()) +
             " (QuickTime chapter track and Nero chpl list)");
    log_core("=== M4B Export Successfully Finished ===");
    outcome.result = ExportResult::written;
  } catch (...) {
    record_failure(outcome);
  }
  part.reset();
  return outcome;
}

// The macOS path: a combined recording, converted by afconvert, tagged by
// TagLib, moved to the target and given chapter marks by the chapter tool.
ExportOutcome export_with_converter(SpeechEngine& engine, const ExportRequest& request, std::size_t total,
                                    const std::function<void(int)>& report, const CancelToken& cancel,
                                    const ExportTools& tools) {
  const std::string& output_path = request.output_path;
  ExportOutcome outcome;
  // Created before the try: an exception from here is not turned into an outcome but reaches the
  // caller of export_m4b.
  std::optional<TempFile> wav(std::in_place, std::string(".wav"));
  std::optional<TempFile> m4a;
  try {
    SpokenBook book;
    {
      // The block ends the recording's life before anything else opens the WAV; its size is read
      // and the converter started only after close().
      CombinedRecording recording(wav->path());
      book = speak_book(engine, request, total, report, cancel, tools.speech_workers,
                        {{}, [&recording](const std::int16_t* samples, std::size_t count) {
                           recording.append(samples, count);
                         }});
      recording.close();
    }
    outcome.unspoken = book.unspoken;
    outcome.chapter_starts = std::move(book.chapter_starts);
    outcome.sentence_times = std::move(book.sentence_times);
    log_unspoken(book.unspoken);
    if (book.samples == 0) throw std::runtime_error(_(kNoAudio));
    report(90);

    log_line("");
    log_core("Combining complete. Total WAV size: " + std::to_string(fs::file_size(wav->path())) + " bytes.");
    log_core("Estimated duration: " + seconds_text(book.duration) + " seconds.");
    cancel.throw_if_cancelled();

    m4a.emplace(std::string(".m4a"));
    log_core("Executing final afconvert (WAV -> M4A)...");
    ProcessOptions options;
    options.capture_output = true;
    const ProcessResult converted = Process::run(afconvert_command(wav->path().string(), m4a->path().string()), options);
    if (converted.exit_code != 0) {
      log_core("afconvert ERROR! exit status: " + std::to_string(converted.exit_code));
      log_core("stdout: " + trimmed(converted.out));
      log_core("stderr: " + trimmed(converted.err));
    }
    report(95);
    cancel.throw_if_cancelled();

    log_core("Tagging metadata...");
    // Tags go into the temporary file, so a failure here leaves the target untouched.
    write_mp4_tags(m4a->path(), collapse_whitespace(request.title), collapse_whitespace(request.author),
                   request.cover_bytes);

    PendingSubtitles subtitles(request, outcome.sentence_times);
    // This file was not made beside the target and may lie on another file system, where a plain
    // rename would fail.
    move_file_replacing(m4a->path(), output_path);
    m4a->release();
    subtitles.keep();
    fs::permissions(output_path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    log_core("Moved to output path: " + output_path);

    // Runs after the move because the tool edits the audiobook at its final path. Exceptions
    // inside are absorbed there, so missing marks do not change the result.
    add_chapter_marks(chapter_marks(*request.book, outcome.chapter_starts), output_path, tools);
    log_core("=== M4B Export Successfully Finished ===");
    outcome.result = ExportResult::written;
  } catch (...) {
    record_failure(outcome);
  }
  wav.reset();
  m4a.reset();
  return outcome;
}

}  // namespace

ExportOutcome export_m4b(SpeechEngine& engine, const ExportRequest& request,
                         const std::function<void(int)>& progress_cb, const CancelToken& cancel,
                         const ExportTools& tools) {
  // A null book and a book without sentences are treated alike: the call returns before any log
  // line or progress report.
  const std::size_t total = request.book ? request.book->sentences.size() : 0;
  if (total == 0) return {ExportResult::nothing_to_speak, {}, 0, {}, {}};

  // Lets both routes report without testing for an empty callback. They call it inside their try,
  // so a callback that throws a standard exception midway ends the export as failed.
  const auto report = [&](int percent) {
    if (progress_cb) progress_cb(percent);
  };

  log_line("");
  log_core("=== M4B Export Started ===");
  log_core("Total chapters: " + std::to_string(request.book->chapters.size()) +
           ", Total chunks: " + std::to_string(total));

  // Both routes share one signature, so the choice is a plain function pointer and the call below
  // is written once.
  const auto run = tools.converter == AudioConverter::afconvert ? export_with_converter : export_in_process;
  ExportOutcome outcome = run(engine, request, total, report, cancel, tools);
  try {
    // Sent after failed and cancelled exports too: 100 means that the work is over, not that a
    // file was written.
    report(100);
  } catch (...) {
    // The caller learns that the export is over when the call returns; a
    // callback that fails on the last report changes nothing of the result.
  }
  return outcome;
}

}  // namespace owlore
