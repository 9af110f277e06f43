#include "core/speech/synth_pool.h"

#include <algorithm>
#include <thread>

#include "core/system/app_dirs.h"
#include "core/speech/speech_engine.h"

namespace owlore {

SynthPool::SynthPool(std::filesystem::path worker, std::size_t size) : worker_(std::move(worker)) {
  if (size == 0) size = std::max(1u, std::thread::hardware_concurrency()) + 1;
  slots_.resize(size);
  for (Slot& slot : slots_) start(slot);
}

SynthPool::~SynthPool() {
  // End of input asks every worker to finish; the processes' destructors
  // then reap them.
  for (Slot& slot : slots_) {
    if (slot.process) slot.process->close_stdin();
  }
}

std::filesystem::path SynthPool::default_worker() { return resource_dir() / "owlore-speech-worker"; }

void SynthPool::start(Slot& slot) {
  ProcessOptions options;
  options.conversation = true;
  try {
    slot.process.emplace(Process::start({worker_.string()}, options));
  } catch (const ProcessError&) {
    slot.process.reset();
  }
}

synth::Response SynthPool::call(const synth::Request& request) {
  Slot* slot = nullptr;
  {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] {
      for (Slot& s : slots_) {
        if (!s.busy) {
          slot = &s;
          return true;
        }
      }
      return false;
    });
    slot->busy = true;
  }
  struct Release {
    SynthPool& pool;
    Slot& slot;
    ~Release() {
      {
        std::lock_guard lock(pool.mutex_);
        slot.busy = false;
      }
      pool.freed_.notify_one();
    }
  } release{*this, *slot};

  if (!slot->process) start(*slot);
  if (!slot->process) throw SpeechError("cannot start " + worker_.string());
  std::optional<synth::Response> response;
  if (synth::write_request(slot->process->stdin_fd(), request)) response = synth::read_response(slot->process->stdout_fd());
  if (!response) {
    slot->process.reset();  // terminated and reaped; the next call starts a new one
    throw SpeechError(worker_.filename().string() + " ended unexpectedly");
  }
  return *response;
}

}  // namespace owlore
