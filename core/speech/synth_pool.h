// A few synthesis worker processes (owlore-speech-worker), each holding its
// own synthesizer, so that calls from several threads are spoken in parallel
// although the speech libraries keep global state. The workers start with
// the pool, ahead of the first request, and end with it.
//
// Thread-safe: call() may be made from any number of threads; a call waits
// for a free worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "core/base/synth_protocol.h"
#include "core/system/cancel.h"
#include "core/system/process.h"

namespace owlore {

class SynthPool {
 public:
  // How much longer than the utterance's own limit (synth::utterance_limit)
  // a call waits for its worker's response before it gives the worker up. A
  // worker bounds each utterance itself and then answers with a failure; this
  // wait is for a worker that hangs outside an utterance (loading a voice,
  // listing the voices) or cannot answer at all. The margin covers what
  // precedes the utterance: the worker's start (0.06 to 0.09 s measured at a
  // load of 4.5 on 2 cores), a voice's loading and the fork, with room for
  // a machine far busier than that.
  static constexpr std::chrono::seconds kReplyMargin{30};

  // size 0: one worker per core, and one more so that playback finds a free
  // worker while an export keeps the cores busy. reply_limit: when given, how
  // long every call waits for its response, in place of the utterance's
  // limit and the margin (the tests shorten it).
  explicit SynthPool(std::filesystem::path worker, std::size_t size = 0,
                     std::optional<std::chrono::seconds> reply_limit = std::nullopt);
  ~SynthPool();
  SynthPool(const SynthPool&) = delete;
  SynthPool& operator=(const SynthPool&) = delete;

  // The worker's response. Throws SpeechError when no worker could be
  // started, or the worker ended mid-request or gave no response in time;
  // that worker is then killed, and replaced at the next call.
  // Throws Cancelled once cancel is cancelled, whether the call still waits
  // for a free worker or already for the response; a worker interrupted
  // mid-request is killed and reaped before the call returns, and replaced
  // at the next call.
  synth::Response call(const synth::Request& request, const CancelToken& cancel = {});

  // owlore-speech-worker beside the running program.
  static std::filesystem::path default_worker();

 private:
  struct Slot {
    std::optional<Process> process;
    bool busy = false;
  };
  void start(Slot& slot);
  // The response of slot's worker, which the caller has to itself, within
  // limit; nullopt when the conversation broke off, with the reason in why.
  enum class Broken { ended, overran, cancelled };
  std::optional<synth::Response> converse(Slot& slot, const synth::Request& request, std::chrono::seconds limit,
                                          const CancelToken& cancel, Broken& why);

  std::filesystem::path worker_;
  std::optional<std::chrono::seconds> reply_limit_;
  std::mutex mutex_;
  // condition_variable_any: its wait also wakes when a caller's token is cancelled.
  std::condition_variable_any freed_;
  std::vector<Slot> slots_;  // guarded by mutex_ (busy); a busy slot's process belongs to its caller
};

}  // namespace owlore
