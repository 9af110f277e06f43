#include "core/audio/player_slot.h"

#include <chrono>

namespace owlore {

bool PlayerSlot::start(const std::string& command, const std::string& path, const CancelToken& stop) {
  std::lock_guard lock(mutex_);
  if (stop.cancelled()) return false;
  try {
    process_ = std::make_unique<Process>(Process::start({command, path}));
  } catch (const ProcessError&) {
    return false;
  }
  return true;
}

bool PlayerSlot::running() {
  std::lock_guard lock(mutex_);
  return process_ && !process_->poll();
}

void PlayerSlot::terminate() {
  std::lock_guard lock(mutex_);
  if (process_ && !process_->poll()) process_->terminate();
}

int PlayerSlot::release() {
  std::unique_ptr<Process> process;
  {
    std::lock_guard lock(mutex_);
    process = std::move(process_);
  }
  // The process is reaped outside the lock, so that a stop never waits for
  // a player's exit.
  return process ? process->wait().exit_code : -1;
}

PlayResult play_until_stopped(PlayerSlot& slot, const std::string& command, const std::string& path,
                              const CancelToken& stop) {
  using Outcome = PlayResult::Outcome;
  if (!slot.start(command, path, stop)) {
    return stop.cancelled() ? PlayResult{Outcome::stopped, false, -1} : PlayResult{Outcome::failed, false, -1};
  }
  while (slot.running() && !stop.wait_for(std::chrono::milliseconds(100))) {
  }
  if (stop.cancelled()) slot.terminate();
  const int code = slot.release();
  // A player that ends as it is stopped was stopped, whatever its status.
  if (stop.cancelled()) return {Outcome::stopped, true, code};
  return {code == 0 ? Outcome::played : Outcome::failed, true, code};
}

}  // namespace owlore
