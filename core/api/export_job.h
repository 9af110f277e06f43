// One audiobook export as the window and owlore-export both run it: which
// cover, how progress and the time left are reported, and what the user is
// told at the end. The window's export worker and the command-line tool
// differ only in where they show it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/export/m4b_export.h"
#include "core/system/cancel.h"

namespace owlore {

class SpeechEngine;

// The cover the export dialog shows when it opens: the picture of the first
// candidate that has one, watermarked; without one the current cover, else a
// new text cover of title and author. Throws when a text cover cannot be
// drawn.
std::string first_export_cover(const std::optional<std::string>& first_picture,
                               const std::optional<std::string>& current, const std::string& title,
                               const std::string& author);

// percent as export_m4b reports it, and the time left as shown to people
// ("About 12 min left"; empty until it can be estimated, or "Resuming the
// export (63 % done before)" meanwhile for an export that goes on from an
// interrupted one).
using ExportProgress = std::function<void(int percent, const std::string& time_left)>;

// A stand-in for export_m4b (tests).
using ExportFunction = std::function<ExportOutcome(const ExportRequest& request,
                                                   const std::function<void(int)>& progress_cb,
                                                   const CancelToken& cancel)>;

// Runs export_m4b, or export_read_along for request.format epub, with engine
// on request, or stand_in when given. Never
// throws: an export that throws counts as failed with its message, and a
// Cancelled one as cancelled.
ExportOutcome run_export_job(SpeechEngine& engine, const ExportRequest& request, const ExportProgress& progress,
                             const CancelToken& cancel, const ExportFunction& stand_in = {});

// What the user is told when the export is over: "Export Complete!" for an
// audiobook written whole; with a count of left-out sentences when some
// could not be spoken; "Export failed: " and the reason otherwise. Empty for
// a cancelled export, which the user asked for.
std::string export_end_message(const ExportOutcome& outcome);

}  // namespace owlore
