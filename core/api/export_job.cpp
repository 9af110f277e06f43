#include "core/api/export_job.h"

#include "core/api/api.h"
#include "core/audio/audio_player.h"
#include "core/audio/time_left.h"
#include "core/image/cover_generator.h"
#include "core/image/svg_raster.h"

namespace owlore {

std::pair<std::string, double> voice_and_rate(const nlohmann::ordered_json& s) {
  std::string voice = DEFAULT_SETTINGS["voice"].get<std::string>();
  double rate = DEFAULT_SETTINGS["rate_val"].get<double>();
  if (auto it = s.find("voice"); it != s.end() && it->is_string()) voice = it->get<std::string>();
  if (auto it = s.find("rate_val"); it != s.end() && it->is_number()) rate = it->get<double>();
  return {voice, rate};
}

std::string first_export_cover(const std::optional<std::string>& first_picture,
                               const std::optional<std::string>& current, const std::string& title,
                               const std::string& author) {
  if (first_picture) return CoverGenerator::apply_watermark(*first_picture);
  if (current) return *current;
  return CoverGenerator::generate_image_bytes(title, author);
}

std::optional<CandidatePicture> first_candidate_picture(const std::filesystem::path& book,
                                                        const std::vector<CoverCandidate>& candidates,
                                                        std::size_t from) {
  for (std::size_t i = from; i < candidates.size(); ++i) {
    std::optional<std::string> stored = read_cover_candidate(book, candidates[i]);
    if (!stored) continue;
    if (std::optional<std::string> picture = cover_picture(std::move(*stored))) return CandidatePicture{i, std::move(*picture)};
  }
  return std::nullopt;
}

ExportFunction player_export(AudioPlayer& player) {
  return [&player](std::vector<Chapter>& chapters, const std::string& voice_id, double rate_val,
                   const std::string& output_path, const std::string& meta_title, const std::string& meta_author,
                   const std::optional<std::string>& cover_bytes, const std::function<void(int)>& progress_cb,
                   const CancelToken& cancel) {
    return player.export_m4b_task(chapters, voice_id, rate_val, output_path, meta_title, meta_author, cover_bytes,
                                  progress_cb, cancel);
  };
}

ExportFunction engine_export(SpeechEngine& engine) {
  return [&engine](std::vector<Chapter>& chapters, const std::string& voice_id, double rate_val,
                   const std::string& output_path, const std::string& meta_title, const std::string& meta_author,
                   const std::optional<std::string>& cover_bytes, const std::function<void(int)>& progress_cb,
                   const CancelToken& cancel) {
    return export_m4b(engine, chapters, voice_id, rate_val, output_path, meta_title, meta_author, cover_bytes,
                      progress_cb, cancel);
  };
}

ExportOutcome run_export_job(const ExportFunction& export_fn, ExportJob& job, const ExportProgress& progress,
                             const CancelToken& cancel) {
  const TimeLeft time_left;
  const auto report = [&](int percent) {
    if (progress) progress(percent, TimeLeft::text(time_left.seconds_after(percent)));
  };
  try {
    return export_fn(job.chapters, job.voice_id, job.rate_val, job.output_path, job.title, job.author,
                     job.cover_bytes, report, cancel);
  } catch (const Cancelled&) {
    return {ExportResult::cancelled, {}, 0};
  } catch (const std::exception& e) {
    return {ExportResult::failed, e.what(), 0};
  } catch (...) {
    return {ExportResult::failed, "unknown error", 0};
  }
}

std::string export_end_message(const ExportOutcome& outcome) {
  switch (outcome.result) {
    case ExportResult::written:
      if (outcome.unspoken == 0) return "Export Complete!";
      return "Export Complete! " + std::to_string(outcome.unspoken) +
             (outcome.unspoken == 1 ? " sentence" : " sentences") +
             " could not be spoken and " + (outcome.unspoken == 1 ? "is" : "are") + " missing from the audiobook.";
    case ExportResult::nothing_to_speak:
      return "Export failed: the book has no text to speak.";
    case ExportResult::failed:
      return "Export failed: " + (outcome.error.empty() ? std::string("unknown error") : outcome.error) + ".";
    case ExportResult::cancelled:
      return {};
  }
  return {};
}

}  // namespace owlore
