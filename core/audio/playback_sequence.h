// One playback sequence: its stop signal, its bounded queue of prepared
// sentences and its player process. Shared by the AudioPlayer, which stops it,
// and the sequence's producer and consumer threads, which may outlive both
// the stop and the AudioPlayer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/audio/player_slot.h"
#include "core/audio/stop_point.h"
#include "core/system/cancel.h"

namespace owlore {

// A sentence ready to be heard, or the end marker.
struct QueueItem {
  int index = -1;
  std::optional<std::string> path;  // the play file; absent for a blank sentence
  bool end = false;

  static QueueItem end_marker() { return {-1, std::nullopt, true}; }
};

class PlaybackSequence {
 public:
  static constexpr std::size_t kCapacity = 5;
  static constexpr std::chrono::milliseconds kQueueWait{500};

  // The stop signal: once set, it stays set. The sequence's synthesis and
  // its player are handed it, so that a stop ends both at once.
  bool stopped() const { return stop_.cancelled(); }
  const CancelToken& stop_signal() const { return stop_; }

  // Stop-aware bounded put: waits for room in steps of at most 0.5 s,
  // re-testing the stop signal, and inserts. False when the sequence was
  // stopped first; the item then stays with the caller.
  bool put(QueueItem item);

  // Takes the next item, waiting up to `wait`; nullopt when none came.
  std::optional<QueueItem> take(std::chrono::milliseconds wait = kQueueWait);

  // Sets the stop signal, which also abandons the synthesis under way,
  // terminates the player and empties the queue, deleting the play files it
  // held. Returns without waiting for the threads.
  void stop();

  PlayerSlot& player() { return player_; }

  // Where the sequence ends of its own accord; none by default. The
  // consumer reads it before each sentence, so a change applies from the
  // next one on.
  void set_stop_point(std::optional<StopPoint> stop_point);
  std::optional<StopPoint> stop_point() const;

  // The finish report. The consumer marks it as begun in the same step in
  // which it finds its sequence still current, and as ended once on_fin has
  // returned. A successor waits for a report under way, so that no finish
  // report of this sequence arrives after its successor has started.
  void begin_finish_report();
  void end_finish_report();
  // Returns once no finish report runs, at the latest after `limit` (a report
  // that blocks must not block playback forever). Returns at once when called
  // from within the report itself.
  void wait_for_finish_report(std::chrono::milliseconds limit);

  // Items waiting now; at most kCapacity.
  std::size_t queued() const;

 private:
  const CancelToken stop_ = CancelToken::make();
  mutable std::mutex mutex_;
  std::condition_variable room_;   // signalled when an item leaves or at a stop
  std::condition_variable items_;  // signalled when an item arrives or at a stop
  std::deque<QueueItem> queue_;    // guarded by mutex_
  std::optional<StopPoint> stop_point_;  // guarded by mutex_
  PlayerSlot player_;

  std::mutex report_mutex_;
  std::condition_variable report_done_;
  bool reporting_ = false;              // guarded by report_mutex_
  std::thread::id reporting_thread_;    // guarded by report_mutex_
};

// Deletes a play file; a file that no longer exists is no failure.
void remove_play_file(const std::string& path);

}  // namespace owlore
