// What an export is asked to make and how it ended: the request that
// crosses from the export dialog or owlore-export to the writer, the tools it
// uses, and its outcome. Shared by every format (export_book.h).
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
  // The shortest stretch of sound, in samples at 24000 Hz, between the
  // points an interrupted audiobook can go on from (Linux path only); 0:
  // the encoder's segment, 30 s. Tests make it short.
  std::uint64_t resume_interval = 0;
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
  // Told, before any progress, that the export goes on from an interrupted
  // one of the same request, with the progress value it had reached; may be
  // empty.
  std::function<void(int percent)> resumed = {};
};

}  // namespace owlore
