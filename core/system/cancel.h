// One way to stop long work: an export, a synthesis, a child process.
//
// A CancelToken is a cheap handle to one shared stop request. Whoever may
// want the work stopped keeps a copy and calls cancel(); the work checks
// cancelled() between steps, sleeps in wait_for() so that a stop wakes it
// at once, or hands stop_token() to a wait of its own (a condition variable,
// a poll() on a pipe). A default-constructed token is never cancelled, so
// work that nobody can stop passes {}. Every member may be called from any
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

namespace owlore {

// Thrown by work that noticed its token was cancelled and gave up; carries
// no failure of its own.
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("cancelled") {}
};

class CancelToken {
 public:
  // A token that is never cancelled.
  CancelToken() = default;
  // A token that can be cancelled.
  static CancelToken make() {
    CancelToken token;
    token.state_ = std::make_shared<State>();
    return token;
  }

  void cancel() const {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->cancelled = true;
    }
    state_->changed.notify_all();
    // Runs the callbacks registered on stop_token(), here on this thread.
    state_->source.request_stop();
  }

  bool cancelled() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
  }

  // Throws Cancelled once cancel() has been called.
  void throw_if_cancelled() const {
    if (cancelled()) throw Cancelled();
  }

  // Sleeps for at most timeout; true when woken by a cancel.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    if (!state_) {
      std::this_thread::sleep_for(timeout);
      return false;
    }
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->cancelled; });
  }

  // The stop request as the standard library's std::stop_token, which stops
  // once cancel() has been called; never, for a token that is never
  // cancelled. std::condition_variable_any's waits take it directly. Any other
  // wait registers a std::stop_callback that wakes it: a write into a pipe
  // that its poll() watches, for one. The callback runs on the thread that
  // cancels, or at once when the token already is cancelled.
  //
  // Why callbacks rather than a descriptor kept in the token, or a poll that
  // looks at the token on a timer: each wait is woken in the way it sleeps
  // and only for as long as it sleeps, the token holds no descriptor for its
  // whole life, and no waiting thread wakes many times a second through a
  // long synthesis only to delay a stop by up to its period.
  std::stop_token stop_token() const { return state_ ? state_->source.get_token() : std::stop_token(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;  // guarded by mutex
    std::stop_source source;  // stopped by cancel(); thread-safe itself
  };
  std::shared_ptr<State> state_;
};

}  // namespace owlore
