// One audiobook export as the window and owlore-export both run it: which
// voice and speed, which cover, which file name, how progress and the time
// left are reported, and what the user is told at the end. The window's
// export worker and the command-line tool differ only in where they show it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/audio/m4b_export.h"
#include "core/metadata/chapter.h"
#include "core/metadata/metadata_parser.h"
#include "core/system/cancel.h"

namespace owlore {

class AudioPlayer;

// The voice and speed of a settings record; a missing key, or a value of the
// wrong type, gets its DEFAULT_SETTINGS value.
std::pair<std::string, double> voice_and_rate(const nlohmann::ordered_json& settings);

// The cover the export dialog shows when it opens: the picture of the first
// candidate that has one, watermarked; without one the current cover, else a
// new text cover of title and author. Throws when a text cover cannot be
// drawn.
std::string first_export_cover(const std::optional<std::string>& first_picture,
                               const std::optional<std::string>& current, const std::string& title,
                               const std::string& author);

// The picture of the first of the candidates that can be read (and drawn),
// with its position.
struct CandidatePicture {
  std::size_t index;
  std::string bytes;
};
std::optional<CandidatePicture> first_candidate_picture(const std::filesystem::path& book,
                                                        const std::vector<CoverCandidate>& candidates,
                                                        std::size_t from = 0);

struct ExportJob {
  std::vector<Chapter> chapters;  // receives the start times
  std::string voice_id;
  double rate_val = 1.0;
  std::string output_path;
  std::string title;
  std::string author;
  std::optional<std::string> cover_bytes;
};

// percent as export_m4b reports it, and the time left as shown to people
// ("About 12 min left"; empty until it can be estimated).
using ExportProgress = std::function<void(int percent, const std::string& time_left)>;

// The export as AudioPlayer::export_m4b_task runs it, or a stand-in (tests).
using ExportFunction = std::function<ExportOutcome(
    std::vector<Chapter>& chapters, const std::string& voice_id, double rate_val, const std::string& output_path,
    const std::string& meta_title, const std::string& meta_author, const std::optional<std::string>& cover_bytes,
    const std::function<void(int)>& progress_cb, const CancelToken& cancel)>;

// Runs the job through export (the player's export unless given another).
// Never throws: an export that throws counts as failed with its message.
ExportOutcome run_export_job(const ExportFunction& export_fn, ExportJob& job, const ExportProgress& progress,
                             const CancelToken& cancel);
ExportFunction player_export(AudioPlayer& player);
ExportFunction engine_export(SpeechEngine& engine);

// What the user is told when the export is over: "Export Complete!" for an
// audiobook written whole; with a count of left-out sentences when some
// could not be spoken; "Export failed: " and the reason otherwise. Empty for
// a cancelled export, which the user asked for.
std::string export_end_message(const ExportOutcome& outcome);

}  // namespace owlore
