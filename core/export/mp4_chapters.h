// Chapter marks on a libavformat output context. The mp4, ipod and mov
// muxers write them at the trailer as a QuickTime chapter track and a Nero
// chpl list.
#pragma once

#include <vector>

#include "core/export/chapter_list.h"

struct AVFormatContext;

namespace owlore {

// Adds one chapter per mark to out, timed in milliseconds, each ending where
// the next begins and the last at total_sec. False when memory runs out; the
// chapters added so far stay with out, which frees them with itself.
bool attach_chapter_marks(AVFormatContext* out, const std::vector<ChapterMark>& marks, double total_sec);

}  // namespace owlore
