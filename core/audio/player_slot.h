// The running player process of one playback sequence or one preview.
//
// The worker that plays a file starts, polls and releases the process; a
// caller's stop terminates it from another thread. Both go through the slot's
// own mutex, so a process is never signalled after it has been reaped.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/system/cancel.h"
#include "core/system/process.h"

namespace owlore {

class PlayerSlot {
 public:
  // Starts `command path` unless stop is already set; the test and the start
  // are one step with respect to terminate(). False when nothing was started
  // (stopped, or the command cannot be started).
  bool start(const std::string& command, const std::string& path, const CancelToken& stop);
  // True while a started process has not exited.
  bool running();
  // Tells a running process to terminate.
  void terminate();
  // Forgets the process, reaping it if it has exited or was terminated;
  // returns its exit status (-1 when there was none).
  int release();

 private:
  std::mutex mutex_;
  std::unique_ptr<Process> process_;  // guarded by mutex_
};

// How one play of a file ended. failed: the player could not be started
// (started false) or ended with an error of its own (exit_code).
struct PlayResult {
  enum class Outcome { played, stopped, failed };
  Outcome outcome = Outcome::played;
  bool started = false;
  int exit_code = -1;
};

// Plays path with command in slot and returns when the player has exited,
// looked at every 0.1 s, or stop has been cancelled; a player still running
// at a stop is terminated.
PlayResult play_until_stopped(PlayerSlot& slot, const std::string& command, const std::string& path,
                              const CancelToken& stop);

}  // namespace owlore
