/*
 * Carries one export from the choice of cover to the closing message. run_export_job wraps the
 * caller's callbacks around a TimeLeft, hands the work to one of three exporters and turns
 * whatever they throw into an ExportOutcome. export_end_message then words that outcome, so a
 * caller needs no error handling of its own for the export.
 */
#include "core/api/export_job.h"

#include "core/export/read_along.h"
#include "core/export/time_left.h"
#include "core/image/cover_generator.h"
#include "core/system/i18n.h"

namespace owlore {

std::string first_export_cover(const std::optional<std::string>& first_picture,
                               const std::optional<std::string>& current, const std::string& title,
                               const std::string& author) {
  if (first_picture) return CoverGenerator::apply_watermark(*first_picture);
  // Returned as it is: pictures stored as the current cover were watermarked when chosen, and a
  // second pass would mark them twice.
  if (current) return *current;
  return CoverGenerator::generate_image_bytes(title, author);
}

ExportOutcome run_export_job(SpeechEngine& engine, const ExportRequest& request, const ExportProgress& progress,
                             const CancelToken& cancel, const ExportFunction& stand_in) {
  TimeLeft time_left;
  // An export that goes on from an interrupted one says so until the time
  // left can be told.
  std::string resuming;
  ExportRequest job = request;
  // Replaces the caller's callback in the copy, so the original is called from here to still reach
  // it.
  job.resumed = [&](int percent) {
    time_left.resumed_at(percent);
    resuming = format_text(_("Resuming the export (%d %% done before)"), percent);
    if (request.resumed) request.resumed(percent);
  };
  const auto report = [&](int percent) {
    if (!progress) return;
    const std::string left = TimeLeft::text(time_left.seconds_after(percent));
    // Once an estimate exists it displaces the resuming text.
    progress(percent, left.empty() ? resuming : left);
  };
  try {
    if (stand_in) return stand_in(job, report, cancel);
    if (job.format == ExportFormat::epub) return export_read_along(engine, job, report, cancel);
    return export_m4b(engine, job, report, cancel);
  } catch (const Cancelled&) {
    return {ExportResult::cancelled, {}, 0, {}, {}};
  } catch (const std::exception& e) {
    return {ExportResult::failed, e.what(), 0, {}, {}};
  } catch (...) {
    return {ExportResult::failed, _("unknown error"), 0, {}, {}};
  }
}

std::string export_end_message(const ExportOutcome& outcome) {
  switch (outcome.result) {
    case ExportResult::written:
      if (outcome.unspoken == 0) return _("Export Complete!");
      // The count is passed twice: first to choose singular or plural, then to fill in %zu.
      return format_text(NG_("Export Complete! %zu sentence could not be spoken and is missing from the audiobook.",
                             "Export Complete! %zu sentences could not be spoken and are missing from the audiobook.",
                             outcome.unspoken),
                         outcome.unspoken);
    case ExportResult::nothing_to_speak:
      return _("Export failed: the book has no text to speak.");
    case ExportResult::failed:
      return format_text(_("Export failed: %s."), outcome.error.empty() ? _("unknown error") : outcome.error.c_str());
    case ExportResult::cancelled:
      return {};
  }
  return {};
}

}  // namespace owlore
