#include "core/base/synth_protocol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace owlore::synth {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void close_write() {
    ::close(fds[1]);
    fds[1] = -1;
  }
};

Response sample_response(std::size_t samples, std::size_t voices) {
  Response r;
  r.ok = true;
  r.error = "none";
  for (std::size_t i = 0; i < samples; ++i) r.samples.push_back(static_cast<std::int16_t>(i * 7919));
  for (std::size_t i = 0; i < voices; ++i) {
    r.voices.push_back({"v/" + std::to_string(i), "espeak-ng: Voice " + std::to_string(i), "en en-us"});
  }
  r.text = "ˈhɛloʊ";
  return r;
}

// Responses of every size in a row on one pipe, as a worker sends them: each
// is read whole, and none takes a byte of the next. The biggest is several
// times a pipe's capacity, so both sides wait on each other mid-message.
TEST(SynthProtocol, ResponsesInARowArriveWholeAndApart) {
  const std::vector<Response> sent = {sample_response(0, 0), sample_response(1, 0), sample_response(0, 300),
                                      sample_response(300000, 2), sample_response(8191, 1),
                                      sample_response(0, 0)};
  Pipe pipe;
  std::thread writer([&] {
    for (const Response& r : sent) EXPECT_TRUE(write_response(pipe.fds[1], r));
    pipe.close_write();
  });
  for (const Response& expected : sent) {
    const auto got = read_response(pipe.fds[0]);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ok, expected.ok);
    EXPECT_EQ(got->error, expected.error);
    EXPECT_EQ(got->samples, expected.samples);
    EXPECT_EQ(got->voices, expected.voices);
    EXPECT_EQ(got->text, expected.text);
  }
  EXPECT_FALSE(read_response(pipe.fds[0]));  // the end of the conversation
  writer.join();
}

// The bytes of a response as a worker sends them.
std::string serialized(const Response& response) {
  Pipe pipe;
  std::thread writer([&] {
    EXPECT_TRUE(write_response(pipe.fds[1], response));
    pipe.close_write();
  });
  std::string bytes;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(pipe.fds[0], buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
  writer.join();
  return bytes;
}

// Reads a response from bytes that a writer sends and then ends. A reader
// that refuses the message stops reading; the writer then meets a closed pipe.
std::optional<Response> read_from(const std::string& bytes) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  std::thread writer([&] {
    [[maybe_unused]] const ssize_t n = ::write(pipe.fds[1], bytes.data(), bytes.size());
    pipe.close_write();
  });
  auto response = read_response(pipe.fds[0]);
  ::close(pipe.fds[0]);
  pipe.fds[0] = -1;
  writer.join();
  return response;
}

TEST(SynthProtocol, AMessageCutShortOrLyingAboutItsSizeIsRefused) {
  const std::string whole = serialized(sample_response(100000, 3));
  ASSERT_TRUE(read_from(whole));
  // The worker died half-way through the samples, or in the voices.
  EXPECT_FALSE(read_from(whole.substr(0, 150000)));
  EXPECT_FALSE(read_from(whole.substr(0, whole.size() - 20)));
  // The samples claim more than the message holds.
  std::string lying = whole;
  const std::uint32_t count = 200000;
  std::memcpy(lying.data() + 4 + 1 + 4 + 4, &count, sizeof count);  // length, ok, error "none"
  EXPECT_FALSE(read_from(lying));
}

TEST(SynthProtocol, RequestsRoundTrip) {
  Pipe pipe;
  const Request a{Op::speak, "gmw/en-US", 220, "Call me Ishmael."};
  const Request b{Op::heard, "jpx/ja", 90, std::string(70000, 'x')};
  std::thread writer([&] {
    EXPECT_TRUE(write_request(pipe.fds[1], a));
    EXPECT_TRUE(write_request(pipe.fds[1], b));
  });
  for (const Request& expected : {a, b}) {
    const auto got = read_request(pipe.fds[0]);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->op, expected.op);
    EXPECT_EQ(got->voice, expected.voice);
    EXPECT_EQ(got->wpm, expected.wpm);
    EXPECT_EQ(got->text, expected.text);
  }
  writer.join();
}

}  // namespace
}  // namespace owlore::synth
