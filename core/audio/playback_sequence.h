// One playback sequence: its stop signal, its bounded queue of prepared
// sentences and its player process. Shared by the AudioPlayer, which stops it,
// and the sequence's producer and consumer threads, which may outlive both
// the stop and the AudioPlayer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "core/audio/player_slot.h"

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

  // The stop signal: once set, it stays set.
  bool stopped() const { return stop_; }
  const std::atomic<bool>& stop_signal() const { return stop_; }

  // Stop-aware bounded put: waits for room in steps of at most 0.5 s,
  // re-testing the stop signal, and inserts. False when the sequence was
  // stopped first; the item then stays with the caller.
  bool put(QueueItem item);

  // Takes the next item, waiting up to `wait`; nullopt when none came.
  std::optional<QueueItem> take(std::chrono::milliseconds wait = kQueueWait);

  // Sets the stop signal, terminates the player and empties the queue,
  // deleting the play files it held. Returns without waiting for the threads.
  void stop();

  PlayerSlot& player() { return player_; }

  // Items waiting now; at most kCapacity.
  std::size_t queued() const;

 private:
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable room_;   // signalled when an item leaves or at a stop
  std::condition_variable items_;  // signalled when an item arrives or at a stop
  std::deque<QueueItem> queue_;    // guarded by mutex_
  PlayerSlot player_;
};

// Deletes a play file; a file that no longer exists is no failure.
void remove_play_file(const std::string& path);

}  // namespace owlore
