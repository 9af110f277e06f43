// A stand-in for owlore-speech-worker in the speech tests: the worker's own
// request loop (a fork per utterance under its watchdog) over a speaker
// without the speech libraries. It offers one voice, "fake/voice", and
// speaks a text as its bytes, one sample each. On request it hangs for a
// minute, longer than any test waits, and then carries on, so that a test
// whose hang nothing ends fails rather than waits forever:
//   the text "HANG"             in the utterance's fork (the watchdog's case)
//   the voice "hang-worker"     in the worker itself, before the fork
// Controlled by the environment:
//   FAKE_SPEECH_WORKER_LIMIT    the watchdog's limit in seconds (default: the worker's)
//   FAKE_SPEECH_WORKER_PIDS     file that gets the pid of each process as it begins to hang
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/speech/worker/request_loop.h"

using namespace owlore::synth;

namespace {

void hang() {
  if (const char* pids = std::getenv("FAKE_SPEECH_WORKER_PIDS")) {
    std::ofstream(pids, std::ios::app) << ::getpid() << '\n';
  }
  ::sleep(60);
}

class FakeSpeaker : public Speaker {
 public:
  std::vector<VoiceInfo> voices() override { return {{"fake/voice", "fake: voice (en)", "en"}}; }
  void prepare(const std::string& voice) override {
    if (voice == "hang-worker") hang();
  }
  Response utter(const Request& request) override {
    if (request.text == "HANG") hang();
    Response spoken;
    spoken.ok = true;
    for (unsigned char c : request.text) spoken.samples.push_back(c);
    return spoken;
  }
};

}  // namespace

int main() {
  const int replies = take_standard_output();
  if (replies < 0) return 1;
  FakeSpeaker speaker;
  const char* limit = std::getenv("FAKE_SPEECH_WORKER_LIMIT");
  if (!limit) return serve_requests(STDIN_FILENO, replies, speaker);
  const std::chrono::seconds seconds(std::atoi(limit));
  return serve_requests(STDIN_FILENO, replies, speaker, [&](const Request&) { return seconds; });
}
