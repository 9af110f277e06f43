/*
 * Holds messages back until the page's splash has gone, and runs work on detached threads that the
 * tracker counts.
 */
#include "core/api/api_context.h"

#include <thread>

#include "core/ui/page.h"

namespace owlore {

void ApiContext::show_message(const Message& message) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started{Clock::duration(page_started_.load())};
  if (started.time_since_epoch().count() != 0) std::this_thread::sleep_until(started + kSplashTime);
  host_.show_message(message);
}

void ApiContext::page_started() { page_started_ = std::chrono::steady_clock::now().time_since_epoch().count(); }

bool ApiContext::spawn(std::function<void()> fn) {
  // Entered before the thread exists, so that a wait on the tracker also covers a task not yet
  // running.
  if (!tracker_->enter()) return false;
  try {
    std::thread([tracker = tracker_, fn = std::move(fn)] {
      TaskScope scope(*tracker);
      try {
        fn();
      } catch (...) {
        // A failure ends this call or worker only.
      }
    }).detach();
  } catch (...) {
    // No thread was started, so the entry is given back here.
    tracker_->leave();
    return false;
  }
  return true;
}

}  // namespace owlore
