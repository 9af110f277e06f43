// The read-along export: speaks a book into an EPUB 3 with media overlays,
// in which a reading system plays each chapter's audio and highlights the
// sentence being heard, as OwLore's own window does. The documents and the
// layout of the container are described in read_along_epub.h.
//
// The sound is the audiobook's: the same synthesis (book_speech.h) with the
// same voice, speed, order and joins, split at the chapters into one AAC in
// MP4 file each, written by the audiobook's own writer. Clip times are
// counted in samples, so a clip ends exactly where the next begins and the
// clips of a chapter add up to its file's duration.
//
// Called on one thread, which receives every progress report.
#pragma once

#include <functional>

#include "core/export/export_request.h"
#include "core/speech/speech_engine.h"
#include "core/system/cancel.h"

namespace owlore {

// Writes the EPUB to request.output_path, replacing any file there, and
// returns how it ended, with the chapters' starts and the sentences' times
// in the joined audio. Progress as export_m4b reports it: 0..84 while
// speaking, 90 when all is spoken, 95 when the container is written, 100 at
// the very end, also after a failure or a cancel.
//
// A cancelled or failed export leaves no file of its own behind (the
// chapters' audio files included) and output_path as it was. A book that
// gives no audio at all fails. Only the in-process encoder can write the
// chapters' audio; elsewhere the export fails with the reason.
ExportOutcome export_read_along(SpeechEngine& engine, const ExportRequest& request,
                                const std::function<void(int)>& progress_cb, const CancelToken& cancel = {},
                                const ExportTools& tools = {});

}  // namespace owlore
