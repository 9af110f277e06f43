#include "core/base/synth_protocol.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace owlore::synth {

namespace {

// A message is its body's length (u32) followed by the body.
class Writer {
 public:
  void u32(std::uint32_t v) { raw(&v, sizeof v); }
  void str(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    body_ += s;
  }
  void raw(const void* p, std::size_t n) { body_.append(static_cast<const char*>(p), n); }
  bool send(int fd) const {
    const auto length = static_cast<std::uint32_t>(body_.size());
    std::string message(reinterpret_cast<const char*>(&length), sizeof length);
    message += body_;
    std::size_t done = 0;
    while (done < message.size()) {
      const ssize_t w = ::write(fd, message.data() + done, message.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += static_cast<std::size_t>(w);
    }
    return true;
  }

 private:
  std::string body_;
};

bool read_exact(int fd, void* buf, std::size_t n, const WaitReadable& wait) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    if (wait && !wait(fd)) return false;
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

class Reader {
 public:
  bool receive(int fd, const WaitReadable& wait = {}) {
    std::uint32_t length = 0;
    if (!read_exact(fd, &length, sizeof length, wait)) return false;
    body_.resize(length);
    return read_exact(fd, body_.data(), length, wait);
  }
  bool u32(std::uint32_t& v) { return raw(&v, sizeof v); }
  bool str(std::string& s) {
    std::uint32_t n = 0;
    if (!u32(n) || body_.size() - pos_ < n) return false;
    s.assign(body_, pos_, n);
    pos_ += n;
    return true;
  }
  std::size_t remaining() const { return body_.size() - pos_; }
  bool raw(void* p, std::size_t n) {
    if (body_.size() - pos_ < n) return false;
    if (n == 0) return true;  // p may be the null data() of an empty vector
    std::memcpy(p, body_.data() + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  std::string body_;
  std::size_t pos_ = 0;
};

}  // namespace

std::chrono::seconds utterance_limit(const Request& request) {
  const auto per_text = kUtteranceLimitPerByte * static_cast<std::int64_t>(request.text.size());
  return kUtteranceBaseLimit + std::chrono::ceil<std::chrono::seconds>(per_text);
}

bool write_request(int fd, const Request& request) {
  Writer w;
  const auto op = static_cast<std::uint8_t>(request.op);
  w.raw(&op, 1);
  w.str(request.voice);
  w.u32(static_cast<std::uint32_t>(request.wpm));
  w.str(request.text);
  return w.send(fd);
}

std::optional<Request> read_request(int fd) {
  Reader r;
  Request request;
  std::uint8_t op = 0;
  std::uint32_t wpm = 0;
  if (!r.receive(fd) || !r.raw(&op, 1) || !r.str(request.voice) || !r.u32(wpm) || !r.str(request.text)) {
    return std::nullopt;
  }
  request.op = static_cast<Op>(op);
  request.wpm = static_cast<int>(wpm);
  return request;
}

bool write_response(int fd, const Response& response) {
  Writer w;
  const std::uint8_t ok = response.ok ? 1 : 0;
  w.raw(&ok, 1);
  w.str(response.error);
  w.u32(static_cast<std::uint32_t>(response.samples.size()));
  w.raw(response.samples.data(), response.samples.size() * sizeof(std::int16_t));
  w.u32(static_cast<std::uint32_t>(response.voices.size()));
  for (const VoiceInfo& v : response.voices) {
    w.str(v.id);
    w.str(v.name);
    w.str(v.languages);
  }
  w.str(response.text);
  return w.send(fd);
}

std::optional<Response> read_response(int fd, const WaitReadable& wait) {
  Reader r;
  Response response;
  std::uint8_t ok = 0;
  std::uint32_t count = 0;
  if (!r.receive(fd, wait) || !r.raw(&ok, 1) || !r.str(response.error) || !r.u32(count)) return std::nullopt;
  response.ok = ok != 0;
  if (count > r.remaining() / sizeof(std::int16_t)) return std::nullopt;
  response.samples.resize(count);
  if (!r.raw(response.samples.data(), count * sizeof(std::int16_t)) || !r.u32(count)) return std::nullopt;
  if (count > r.remaining()) return std::nullopt;
  response.voices.resize(count);
  for (VoiceInfo& v : response.voices) {
    if (!r.str(v.id) || !r.str(v.name) || !r.str(v.languages)) return std::nullopt;
  }
  if (!r.str(response.text)) return std::nullopt;
  return response;
}

}  // namespace owlore::synth
