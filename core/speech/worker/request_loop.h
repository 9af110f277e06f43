// The worker's side of the conversation with the engine: requests read from
// one descriptor, responses written to another, each utterance of a voice
// that keeps state spoken by a fork of the worker under a watchdog, the
// others by the worker itself (a crash or a hang there ends the worker, and
// the engine starts another). Shared by owlore-speech-worker and
// the tests' stand-in worker, which speaks without the speech libraries.
//
// Single-threaded: a worker process runs one loop on its main thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/base/synth_protocol.h"

namespace owlore::synth {

// What the loop speaks with. Each member throws std::exception with the
// message that the failed response carries.
class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual std::vector<VoiceInfo> voices() = 0;
  // Runs in the worker before each utterance's fork, so that what it loads
  // (a voice, a dictionary) is there for every later fork.
  virtual void prepare(const std::string& voice) = 0;
  // Runs in the fork for speak and phonemes, in the worker itself for heard
  // and for what needs no fork. Returns the successful response.
  virtual Response utter(const Request& request) = 0;
  // Whether speaking request may leave state behind that would change a
  // later utterance; only such requests are spoken in a fork.
  virtual bool needs_fork(const Request&) { return true; }
};

// Moves the standard output to a new descriptor, which it returns (-1 when
// that fails), and points standard output at the error output, so that
// whatever the speech libraries print never enters a response.
int take_standard_output();

// Answers the requests on `requests` on `replies` until the input ends (0)
// or the conversation can no longer go on (1). An utterance that runs
// longer than limit_of(request) is ended by its watchdog and answered with a
// failure, and the worker goes on.
int serve_requests(int requests, int replies, Speaker& speaker,
                   const std::function<std::chrono::seconds(const Request&)>& limit_of = utterance_limit);

}  // namespace owlore::synth
