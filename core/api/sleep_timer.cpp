/*
 * Holds one choice of when to stop and turns it into a stop point on request. A timed choice keeps
 * its remaining time in left_ while held and as deadline_ while counting; started and stopped
 * convert between the two. Each setter replaces the whole choice and raises choices_, even when
 * the same one is picked again.
 */
#include "core/api/sleep_timer.h"

#include <algorithm>

#include "core/api/chapter_steps.h"

namespace owlore {

void SleepTimer::set_off() {
  kind_ = Kind::off;
  left_ = {};
  deadline_.reset();
  ++choices_;
}

void SleepTimer::set_chapter_end() {
  kind_ = Kind::chapter_end;
  left_ = {};
  deadline_.reset();
  ++choices_;
}

void SleepTimer::set_timed(Clock::duration length, bool playing, Clock::time_point now) {
  kind_ = Kind::timed;
  left_ = length;
  deadline_.reset();
  if (playing) deadline_ = now + length;
  ++choices_;
}

void SleepTimer::started(Clock::time_point now) {
  // A repeated start must not push a running deadline back.
  if (kind_ == Kind::timed && !deadline_) deadline_ = now + left_;
}

void SleepTimer::stopped(Clock::time_point now) {
  if (!deadline_) return;
  // Ten minutes started at 0 and stopped at 4 leave 6; started again at 20, they end at 26.
  left_ = std::max(Clock::duration::zero(), *deadline_ - now);
  deadline_.reset();
}

SleepTimer::Clock::duration SleepTimer::left(Clock::time_point now) const {
  if (kind_ != Kind::timed) return Clock::duration::zero();
  if (!deadline_) return left_;
  return std::max(Clock::duration::zero(), *deadline_ - now);
}

std::optional<StopPoint> SleepTimer::stop_point(const Book& book, std::size_t idx, Clock::time_point now) const {
  StopPoint stop;
  switch (kind_) {
    case Kind::off:
      return std::nullopt;
    case Kind::timed:
      // A held countdown is only projected from now; started is what sets it running.
      stop.at = deadline_ ? *deadline_ : now + left_;
      return stop;
    case Kind::chapter_end: {
      const std::optional<std::size_t> chapter = chapter_of(book, idx);
      if (!chapter) return std::nullopt;
      const Book::ChapterRun& run = book.chapters[*chapter];
      // A chapter without words ends with its last sentence.
      const std::size_t end = run.count > 0 ? run.first + run.count - 1 : idx;
      const std::size_t last = last_words_of_chapter(book, *chapter).value_or(end);
      // Past the chapter's last words, idx itself is the stop, never an earlier sentence: with
      // last 12 and idx 13 it is 13.
      stop.after_sentence = static_cast<int>(std::max(last, idx));
      return stop;
    }
  }
  return std::nullopt;
}

}  // namespace owlore
