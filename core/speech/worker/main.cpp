// owlore-speech-worker: one synthesizer in a process of its own. The engine
// keeps a few of these running and talks to each over its standard input and
// output (core/base/synth_protocol.h); the worker ends when its input ends.
// Each utterance starts from the state the synthesizer had after loading its
// voice (core/speech/worker/synthesizer.h); one that cannot is spoken by a
// fork of the worker under a watchdog (core/speech/worker/request_loop.h).
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/speech/worker/request_loop.h"
#include "core/speech/worker/synthesizer.h"

using namespace owlore::synth;

namespace {

// The synthesizer, or the reason it could not start, which then answers
// every request.
class SynthesizerSpeaker : public Speaker {
 public:
  SynthesizerSpeaker() {
    try {
      synthesizer_ = std::make_unique<Synthesizer>();
    } catch (const std::exception& e) {
      start_error_ = e.what();
    }
  }
  std::vector<VoiceInfo> voices() override { return get().voices(); }
  void prepare(const std::string& voice) override { get().prepare(voice); }
  bool needs_fork(const Request& request) override {
    // Without a synthesizer every request is answered with why, in the worker.
    return synthesizer_ && !synthesizer_->starts_afresh(request.voice);
  }
  Response utter(const Request& request) override {
    Response spoken;
    if (request.op == Op::speak) {
      spoken.samples = get().speak(request.voice, request.wpm, request.text);
    } else if (request.op == Op::heard) {
      spoken.text = get().spoken_text(request.voice, request.text);
    } else {
      spoken.text = get().phonemes(request.voice, request.text);
    }
    spoken.ok = true;
    return spoken;
  }

 private:
  Synthesizer& get() {
    if (!synthesizer_) throw std::runtime_error(start_error_);
    return *synthesizer_;
  }
  std::unique_ptr<Synthesizer> synthesizer_;
  std::string start_error_;
};

}  // namespace

int main() {
  // Ctrl+C in a terminal interrupts the whole foreground process group, the
  // workers of owlore-export or owlore-say with it. The program turns it
  // into a cancel and ends its workers itself; a worker that died of it
  // would first be taken for a crash, retried and logged as a synthesis
  // error. The engine starts us with the interrupt already ignored, which
  // covers the moment before this line; a worker started by hand learns it
  // here. (The forks inherit it.)
  ::signal(SIGINT, SIG_IGN);
  // Before the libraries start, which may print.
  const int replies = take_standard_output();
  if (replies < 0) return 1;
  SynthesizerSpeaker speaker;
  return serve_requests(STDIN_FILENO, replies, speaker);
}
