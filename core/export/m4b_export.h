// The audiobook export: speaks a book's chapters into one M4B file with
// title, author, album and cover tags and one chapter mark per chapter.
//
// Export control and owlore-export hand one ExportRequest straight to
// export_m4b with the engine; the player has no part in it. The sentences are spoken on worker threads, one per
// processor, ahead of the calling thread, which takes them in order, writes
// the audiobook and receives every progress report. On Linux the samples are
// encoded to AAC on every core and muxed in-process in one pass (M4bWriter); on macOS they
// are joined into a recording that afconvert converts, TagLib tags and the
// chapter tool marks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/export/audio_conversion.h"
#include "core/metadata/book.h"
#include "core/speech/speech_engine.h"
#include "core/system/cancel.h"

namespace owlore {

// Where the export finds its external commands, and how it works.
struct ExportTools {
  AudioConverter converter = platform_audio_converter();
  // Looked in first for the chapter tool "mp4chaps" (macOS path only); else
  // it is found on PATH.
  std::filesystem::path resource_dir;  // empty: resource_dir() of core/system/app_dirs.h
  // Threads that speak ahead of the writer; 0: one per processor. The
  // audiobook is the same, sample for sample, whatever the number.
  unsigned speech_workers = 0;
  // Threads that encode AAC (Linux path only); 0: one per processor. The
  // file is the same, byte for byte, whatever the number.
  unsigned encoder_workers = 0;
};

enum class ExportResult {
  nothing_to_speak,  // the book has no sentences; nothing was done
  written,           // the audiobook is at output_path
  failed,            // nothing was written; ExportOutcome::error says why
  cancelled,         // stopped on request; nothing was written
};

// Where one spoken sentence is heard in the joined audio of the book: from
// sample start up to (not including) sample end, at 24000 Hz.
struct SentenceTime {
  std::size_t sentence = 0;  // index into Book::sentences
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct ExportOutcome {
  ExportResult result = ExportResult::failed;
  // For failed: what went wrong, in words for the user.
  std::string error;
  // Non-blank sentences that the engine could not speak (it failed or gave
  // no samples); they are missing from the audiobook.
  std::size_t unspoken = 0;
  // Where each chapter of the book starts in the audiobook, in seconds, one
  // per chapter (also for a chapter that gives no audio); the chapter marks
  // are made from them. Empty when the export stopped before speaking.
  std::vector<double> chapter_starts;
  // Every sentence that is heard, in book order, each starting where the
  // one before it ends. Empty when the export stopped before speaking.
  std::vector<SentenceTime> sentence_times;
};

// What an export makes of the book: an audiobook, or a read-along EPUB
// (read_along.h) in which the text is highlighted as it is heard.
enum class ExportFormat { m4b, epub };

// One audiobook export: what to speak, how, and where to put it.
struct ExportRequest {
  std::shared_ptr<const Book> book;      // its chapters; shared, never copied
  std::string voice_id;
  double rate_val = 1.0;
  std::optional<std::string> cover_bytes;  // JPEG bytes; absent or empty: no cover
  std::string title;                       // the tags' title and album
  std::string author;
  std::string output_path;                 // the audiobook file to write
  ExportFormat format = ExportFormat::m4b;
  // For an audiobook: also write its WebVTT subtitles beside it, at
  // subtitles_path(output_path) (webvtt.h), with it or not at all.
  bool subtitles = false;
  // Told the index of each chapter once all its sentences are in the
  // audiobook, in order, on the exporting thread; may be empty.
  std::function<void(std::size_t chapter)> chapter_spoken = {};
};

// Writes the audiobook to request.output_path, replacing any file there, and
// returns how it ended with the chapters' starts. Progress: one value in 0..84 before each
// non-blank sentence is taken into the audiobook, then 90 when all are in,
// 95 when the file is complete, and 100 at the very end, also after a
// failure or a cancel; nothing at all for a book without sentences.
//
// A cancelled or failed export leaves no file of its own behind and
// output_path as it was. A book that gives no audio at all fails. On macOS
// only, a combined recording whose temporary file cannot be created throws
// std::system_error before any progress.
ExportOutcome export_m4b(SpeechEngine& engine, const ExportRequest& request,
                         const std::function<void(int)>& progress_cb, const CancelToken& cancel = {},
                         const ExportTools& tools = {});

}  // namespace owlore
