// The audiobook export: speaks a book's chapters into one M4B file with
// title, author, album and cover tags and one chapter mark per chapter.
//
// AudioPlayer::export_m4b_task forwards here; the work needs nothing of the
// player but its engine. Runs wholly on the calling thread, which also
// receives every progress report, and has no cancel.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/audio_conversion.h"
#include "core/metadata/chapter.h"
#include "core/speech/speech_engine.h"

namespace owlore {

// Where the export finds its external commands.
struct ExportTools {
  AudioConverter converter = platform_audio_converter();
  // Looked in first for the chapter tool "mp4chaps"; else it is found on PATH.
  std::filesystem::path resource_dir;  // empty: resource_dir() of core/system/app_dirs.h
};

enum class ExportResult {
  nothing_to_speak,  // the book has no sentences; nothing was done
  written,           // the audiobook is at output_path, with chapter marks unless logged otherwise
  failed,            // a fatal failure was logged; output_path is as it was
};

// Writes the audiobook to output_path, replacing any file there, and sets
// start_sec of every chapter. Progress: one value in 0..84 before each
// non-blank sentence, then 90, 95 and 100; nothing at all for a book without
// sentences. Every failure is logged on standard output and absorbed; the
// last progress value is then still 100 and output_path is untouched unless
// the new audiobook already replaced it. The one failure reported to the
// caller is that the combined recording's temporary file cannot be created:
// std::system_error, thrown before any progress.
ExportResult export_m4b(SpeechEngine& engine, std::vector<Chapter>& chapters, const std::string& voice_id,
                double rate_val, const std::string& output_path, const std::string& meta_title,
                const std::string& meta_author, const std::optional<std::string>& cover_bytes,
                const std::function<void(int)>& progress_cb, const ExportTools& tools = {});

}  // namespace owlore
