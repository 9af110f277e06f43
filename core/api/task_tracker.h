// TaskTracker: counts the threads and callbacks at work for one Api, so that
// its destruction can refuse new work and wait for the running work to end.
// Shared by pointer with every thread and callback it counts, so it outlives
// the Api for a callback that arrives late. All operations: any thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace owlore {

class TaskTracker {
 public:
  // Counts one more task; false (and nothing counted) once closed.
  bool enter() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    ++count_;
    return true;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return count_ == 0; });
  }
  void close_and_wait() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    idle_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int count_ = 0;
  bool closed_ = false;
};

// Leaves the tracker when the scope ends, however it ends.
class TaskScope {
 public:
  explicit TaskScope(TaskTracker& tracker) : tracker_(tracker) {}
  ~TaskScope() { tracker_.leave(); }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

 private:
  TaskTracker& tracker_;
};

// Wraps a callback handed to another component (the player) so that it does
// nothing once the tracker is closed, counts as a task while it runs, and
// lets no failure escape into the caller's thread.
template <class Fn>
auto guarded_callback(std::shared_ptr<TaskTracker> tracker, Fn fn) {
  return [tracker = std::move(tracker), fn = std::move(fn)](auto... args) {
    if (!tracker->enter()) return;
    TaskScope scope(*tracker);
    try {
      fn(args...);
    } catch (...) {
    }
  };
}

}  // namespace owlore
