/*
 * Fills each chapter completely before linking it into the context's array, so a failure part way
 * leaves whole chapters only.
 */
#include "core/export/mp4_chapters.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>

namespace owlore {

bool attach_chapter_marks(AVFormatContext* out, const std::vector<ChapterMark>& marks, double total_sec) {
  const AVRational ms{1, 1000};
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const double end_sec = i + 1 < marks.size() ? marks[i + 1].start_sec : std::max(total_sec, marks[i].start_sec);
    auto* ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!ch) return false;
    ch->id = static_cast<int64_t>(i + 1);
    ch->time_base = ms;
    ch->start = std::llround(marks[i].start_sec * 1000.0);
    // Marks out of order would put the end before the start; the clamp makes such a chapter empty.
    // Starts of 5 s and then 3 s give 5000 to 5000.
    ch->end = std::max<int64_t>(ch->start, std::llround(end_sec * 1000.0));
    av_dict_set(&ch->metadata, "title", marks[i].title.c_str(), 0);
    // The context owns its chapters from here on and frees them with itself.
    auto** grown = static_cast<AVChapter**>(av_realloc_array(out->chapters, out->nb_chapters + 1, sizeof ch));
    // A failed realloc leaves the old array valid and with out, so only the unlinked chapter is
    // freed.
    if (!grown) {
      av_dict_free(&ch->metadata);
      av_free(ch);
      return false;
    }
    out->chapters = grown;
    out->chapters[out->nb_chapters++] = ch;
  }
  return true;
}

}  // namespace owlore
