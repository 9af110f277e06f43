// ApiContext: what the owners behind the Api share. The host that shows the
// page, the tracker that counts every thread and callback at work for the
// Api (so that its destruction can wait for them), the user's messages and
// the listener told of changes of the playback state. Every operation may be
// called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/api/host.h"
#include "core/api/task_tracker.h"

namespace owlore {

class ApiContext {
 public:
  explicit ApiContext(Host& host) : host_(host), tracker_(std::make_shared<TaskTracker>()) {}
  ApiContext(const ApiContext&) = delete;
  ApiContext& operator=(const ApiContext&) = delete;

  Host& host() { return host_; }
  void evaluate(const std::string& script) { host_.evaluate(script); }

  // Shows a message through the host. While the page's splash still shows,
  // the calling thread waits until it has gone, so that no message appears
  // over it.
  void show_message(const Message& message);
  // The page has just started up (init_app): its splash shows from now on.
  void page_started();

  // Runs fn on a detached thread counted by the tracker; false when refused
  // (the Api is going). A failure that escapes fn ends that thread only.
  bool spawn(std::function<void()> fn);
  const std::shared_ptr<TaskTracker>& tracker() const { return tracker_; }

  // Set before the page can call; it must return at once.
  void set_state_listener(std::function<void()> listener) { state_listener_ = std::move(listener); }
  void notify_state() {
    if (state_listener_) state_listener_();
  }

 private:
  Host& host_;
  const std::shared_ptr<TaskTracker> tracker_;
  std::function<void()> state_listener_;  // set before any page call, then only read
  // When the page last started up, on the steady clock; 0 before.
  std::atomic<std::chrono::steady_clock::rep> page_started_{0};
};

}  // namespace owlore
