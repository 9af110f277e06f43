// A few synthesis worker processes (owlore-speech-worker), each holding its
// own synthesizer, so that calls from several threads are spoken in parallel
// although the speech libraries keep global state. The workers start with
// the pool, ahead of the first request, and end with it.
//
// Thread-safe: call() may be made from any number of threads; a call waits
// for a free worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "core/speech/synth_protocol.h"
#include "core/system/process.h"

namespace owlore {

class SynthPool {
 public:
  // size 0: one worker per core, and one more so that playback finds a free
  // worker while an export keeps the cores busy.
  explicit SynthPool(std::filesystem::path worker, std::size_t size = 0);
  ~SynthPool();
  SynthPool(const SynthPool&) = delete;
  SynthPool& operator=(const SynthPool&) = delete;

  // The worker's response. Throws SpeechError when no worker could be
  // started or the worker ended mid-request; that worker is replaced at the
  // next call.
  synth::Response call(const synth::Request& request);

  // owlore-speech-worker beside the running program.
  static std::filesystem::path default_worker();

 private:
  struct Slot {
    std::optional<Process> process;
    bool busy = false;
  };
  void start(Slot& slot);

  std::filesystem::path worker_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Slot> slots_;  // guarded by mutex_ (busy); a busy slot's process belongs to its caller
};

}  // namespace owlore
