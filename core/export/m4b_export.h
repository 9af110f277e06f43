// core/export: making files of a book, apart from listening to it
// (core/audio). It stands on core/base, core/system, core/speech and the Book
// of core/metadata.
//
// The audiobook export (this header): speaks a book's chapters into one M4B
// file with title, author, album and cover tags and one chapter mark per
// chapter. Export control and owlore-export hand one ExportRequest straight
// to it with the engine. It is export_book (export_book.h) with one of two
// writers: on Linux the samples are encoded to AAC on every core and muxed
// in-process in one pass (M4bWriter); on macOS they are joined into a
// recording that afconvert converts, TagLib tags and the chapter tool marks.
#pragma once

#include <functional>

#include "core/export/export_request.h"
#include "core/speech/speech_engine.h"
#include "core/system/cancel.h"

namespace owlore {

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
