/*
 * A bounded queue that passes prepared sound from one thread to another, with a stop signal that
 * ends both sides. put waits for room and take waits for an item, each waking the other through
 * its own condition. A second mutex guards a separate flag telling whether a finish report is
 * running, so waiting for the report does not block the queue.
 */
#include "core/audio/playback_sequence.h"

#include <filesystem>
#include <system_error>

namespace owlore {

void remove_play_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

bool PlaybackSequence::put(QueueItem item) {
  std::unique_lock lock(mutex_);
  // The signal is set under the same mutex (see stop), so no item can enter
  // after it.
  while (!stop_.cancelled()) {
    if (queue_.size() < kCapacity) {
      queue_.push_back(std::move(item));
      items_.notify_one();
      return true;
    }
    // The wait is bounded, so the signal is looked at again even if no notification comes.
    room_.wait_for(lock, kQueueWait);
  }
  return false;
}

std::optional<QueueItem> PlaybackSequence::take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // No item means either that the time ran out or that the sequence was stopped. After the signal,
  // items still queued can be taken until stop clears them.
  if (!items_.wait_for(lock, wait, [&] { return !queue_.empty() || stop_.cancelled(); })) return std::nullopt;
  if (queue_.empty()) return std::nullopt;
  QueueItem item = std::move(queue_.front());
  queue_.pop_front();
  room_.notify_one();
  return item;
}

void PlaybackSequence::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_.cancel();
  }
  room_.notify_all();
  items_.notify_all();
  // The sound ends first; the prepared files go afterwards.
  player_.terminate();
  std::deque<QueueItem> discarded;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock, so that the files are deleted without holding it.
    discarded.swap(queue_);
  }
  for (const QueueItem& item : discarded) {
    if (item.path) remove_play_file(*item.path);
  }
}

void PlaybackSequence::set_stop_point(std::optional<StopPoint> stop_point) {
  std::lock_guard lock(mutex_);
  stop_point_ = std::move(stop_point);
}

std::optional<StopPoint> PlaybackSequence::stop_point() const {
  std::lock_guard lock(mutex_);
  return stop_point_;
}

void PlaybackSequence::begin_finish_report() {
  std::lock_guard lock(report_mutex_);
  reporting_ = true;
  reporting_thread_ = std::this_thread::get_id();
}

void PlaybackSequence::end_finish_report() {
  {
    std::lock_guard lock(report_mutex_);
    reporting_ = false;
  }
  report_done_.notify_all();
}

void PlaybackSequence::wait_for_finish_report(std::chrono::milliseconds limit) {
  std::unique_lock lock(report_mutex_);
  // The reporting thread itself must not wait here, as it would be waiting for its own report
  // until the limit.
  if (reporting_ && reporting_thread_ == std::this_thread::get_id()) return;
  report_done_.wait_for(lock, limit, [&] { return !reporting_; });
}

std::size_t PlaybackSequence::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace owlore
