#include "core/speech/worker/request_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace owlore::synth {
namespace {

// Answers each utterance with the process that spoke it and how many
// utterances that process had spoken before.
class CountingSpeaker : public Speaker {
 public:
  std::vector<VoiceInfo> voices() override { return {}; }
  void prepare(const std::string&) override {}
  Response utter(const Request&) override {
    Response r;
    r.ok = true;
    r.text = std::to_string(::getpid()) + " " + std::to_string(spoken_++);
    return r;
  }
  bool needs_fork(const Request& request) override { return request.voice == "keeps-state"; }

 private:
  int spoken_ = 0;
};

// A voice that leaves state behind speaks each utterance in a fork, so every
// utterance starts from the worker as it was; one that leaves none speaks in
// the worker itself, and no fork is paid for.
TEST(RequestLoop, OnlyAVoiceThatKeepsStateSpeaksInAFork) {
  int requests[2], replies[2];
  ASSERT_EQ(::pipe(requests), 0);
  ASSERT_EQ(::pipe(replies), 0);
  CountingSpeaker speaker;
  std::thread worker([&] {
    serve_requests(requests[0], replies[1], speaker);
    ::close(replies[1]);
  });
  auto speak = [&](const std::string& voice) {
    EXPECT_TRUE(write_request(requests[1], {Op::speak, voice, 175, "text"}));
    const auto response = read_response(replies[0]);
    return response ? response->text : std::string("no response");
  };
  const std::string here = std::to_string(::getpid());
  EXPECT_EQ(speak("stateless"), here + " 0");
  const std::string forked = speak("keeps-state");
  EXPECT_NE(forked.substr(0, forked.find(' ')), here);
  EXPECT_EQ(forked.substr(forked.find(' ')), " 1");  // the worker's count, carried into the fork
  EXPECT_EQ(speak("keeps-state").substr(forked.find(' ')), " 1");  // and not advanced by it
  EXPECT_EQ(speak("stateless"), here + " 1");
  ::close(requests[1]);
  worker.join();
  ::close(requests[0]);
  ::close(replies[0]);
}

}  // namespace
}  // namespace owlore::synth
