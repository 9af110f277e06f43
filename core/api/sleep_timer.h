// SleepTimer: the reader's choice to stop reading after a while (at the end
// of the chapter being read, or after some minutes of play) and the play
// time it has left. The minutes count only while the book plays: a pause
// holds the countdown, and Play runs it on.
//
// A value without threads of its own: Playback keeps it under a guard and
// tells it when playback starts and stops; all times are handed in, so the
// same rules hold in tests without waiting.
#pragma once

#include <chrono>
#include <optional>

#include "core/audio/stop_point.h"
#include "core/metadata/book.h"

namespace owlore {

class SleepTimer {
 public:
  enum class Kind { off, chapter_end, timed };
  using Clock = std::chrono::steady_clock;

  void set_off();
  void set_chapter_end();
  // A timer of length play time, counting from now when playing is true.
  void set_timed(Clock::duration length, bool playing, Clock::time_point now);

  // Playback has started at now: a timed countdown runs on from where it
  // stood. Playback has stopped at now: the countdown holds.
  void started(Clock::time_point now);
  void stopped(Clock::time_point now);

  Kind kind() const { return kind_; }
  bool counting() const { return deadline_.has_value(); }
  // The play time left at now; zero unless timed.
  Clock::duration left(Clock::time_point now) const;
  // Counts the choices made; a sequence started with the stop point of one
  // choice learns of a later one by it.
  unsigned choices() const { return choices_; }

  // Where a sequence that is at sentence idx of book ends: at the end of that
  // sentence's chapter (its last sentence with words), or when the play time
  // runs out, counted from now unless the countdown runs already. Absent
  // when the timer is off, or the book has no chapter there.
  std::optional<StopPoint> stop_point(const Book& book, std::size_t idx, Clock::time_point now) const;

 private:
  Kind kind_ = Kind::off;
  Clock::duration left_{};                  // timed, while the countdown holds
  std::optional<Clock::time_point> deadline_;  // timed, while it runs
  unsigned choices_ = 0;
};

}  // namespace owlore
