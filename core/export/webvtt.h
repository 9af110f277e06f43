// The audiobook's subtitles: a WebVTT file beside the M4B with one cue per
// spoken sentence, timed on the audiobook's own timeline, so that players
// which show synchronised text show the sentence being heard.
//
// The formatting functions are pure and may be called from any thread;
// PendingSubtitles belongs to the exporting thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/export_request.h"
#include "core/metadata/book.h"
#include "core/system/temp_file.h"

namespace owlore {

// The subtitles' path for an audiobook: its name with the last extension
// replaced by ".vtt" (one added when it has none).
std::filesystem::path subtitles_path(const std::filesystem::path& audiobook_path);

// A WebVTT timestamp, "HH:MM:SS.mmm", for a sample at sample_rate, rounded to
// the nearest millisecond (the format's finest step), so that a cue ends
// exactly where the next one begins.
std::string format_webvtt_time(std::uint64_t sample, int sample_rate);

// A sentence as a cue's text: each run of whitespace (line breaks included,
// as a blank line would end the cue) one blank, none at either end, and "&",
// "<" and ">" escaped, so that no text can be taken for markup or for a
// cue's timing line.
std::string webvtt_cue_text(std::string_view sentence);

// The whole file: the "WEBVTT" header, then for every entry of times a cue
// numbered from 1, from its start to its end, carrying its sentence of book.
std::string format_webvtt(const Book& book, const std::vector<SentenceTime>& times, int sample_rate);

// The subtitles of an export while its audiobook is being put in place.
// When the request asks for subtitles, the constructor writes them to a file
// beside their target; keep() moves it there once the audiobook is in place.
// Dropped without keep(), the file is removed, so a failed or cancelled
// export leaves no subtitles of its own behind. Throws std::runtime_error
// with the reason when the file cannot be written or moved.
class PendingSubtitles {
 public:
  PendingSubtitles(const ExportRequest& request, const std::vector<SentenceTime>& times);
  void keep();

 private:
  std::filesystem::path target_;
  std::optional<TempFile> file_;
};

}  // namespace owlore
