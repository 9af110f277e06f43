#include "core/audio/player_slot.h"

#include <chrono>
#include <thread>

namespace owlore {

bool PlayerSlot::start(const std::string& command, const std::string& path, const std::atomic<bool>& stop) {
  std::lock_guard lock(mutex_);
  if (stop) return false;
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

void PlayerSlot::release() {
  std::unique_ptr<Process> process;
  {
    std::lock_guard lock(mutex_);
    process = std::move(process_);
  }
  // Destroying the process reaps it outside the lock, so that a stop never
  // waits for a player's exit.
}

void play_until_stopped(PlayerSlot& slot, const std::string& command, const std::string& path,
                        const std::atomic<bool>& stop) {
  if (!slot.start(command, path, stop)) return;
  while (slot.running() && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (stop) slot.terminate();
  slot.release();
}

}  // namespace owlore
