/*
 * Writes and reads the requests and responses that pass between the engine and a synthesis worker.
 * A Writer gathers the fields of a body and sends them behind their total length; a Reader takes
 * that length first and then hands out fields, refusing any that would run past the body. Nothing
 * in a message names its fields, so each read function must take them in the order in which its
 * write function put them. After a failed read or write the descriptor may stand in the middle of
 * a message.
 */
#include "core/base/synth_protocol.h"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace owlore::synth {

namespace {

// A message is its body's length (u32) followed by the body.
class Writer {
 public:
  void u32(std::uint32_t v) { raw(&v, sizeof v); }
  // The length goes first and no terminator follows, so zero bytes within the string survive.
  void str(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    raw(s.data(), s.size());
  }
  void raw(const void* p, std::size_t n) {
    // Small fields gather in one owned piece; after a borrowed piece a new one begins, which keeps
    // the fields in order.
    if (pieces_.empty() || pieces_.back().borrowed) pieces_.emplace_back();
    pieces_.back().own.append(static_cast<const char*>(p), n);
  }
  // Bytes sent as they are, without a copy: the samples of a response,
  // megabytes that a copy would only fault in again. They must outlive send().
  void borrow(const void* p, std::size_t n) {
    pieces_.push_back({{}, static_cast<const char*>(p), n, true});
  }
  // Collects the pieces into one list for writev and repeats until all is written, since a pipe
  // may take only part at a time.
  bool send(int fd) const {
    std::uint32_t length = 0;
    // The length counts the body only, not its own four bytes.
    for (const Piece& piece : pieces_) length += static_cast<std::uint32_t>(piece.size());
    std::vector<iovec> parts;
    parts.reserve(pieces_.size() + 1);
    parts.push_back({&length, sizeof length});
    for (const Piece& piece : pieces_) {
      if (piece.size() > 0) parts.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
    std::size_t next = 0;
    while (next < parts.size()) {
      // writev refuses more than IOV_MAX parts, so any beyond that wait for a later round.
      const ssize_t w = ::writev(fd, parts.data() + next, static_cast<int>(std::min<std::size_t>(parts.size() - next, IOV_MAX)));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      // Past the parts written whole, into the one written in part.
      auto done = static_cast<std::size_t>(w);
      while (next < parts.size() && done >= parts[next].iov_len) done -= parts[next++].iov_len;
      // With parts of 4, 100 and 50 bytes and 60 written, the first is passed and the second goes
      // on at offset 56 with 44 left.
      if (next < parts.size()) {
        parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + done;
        parts[next].iov_len -= done;
      }
    }
    return true;
  }

 private:
  // Holds either its own bytes or a pointer to the caller's. data() looks the address up when
  // asked, because own's bytes can move while pieces_ grows.
  struct Piece {
    std::string own;
    const char* borrowed_data = nullptr;
    std::size_t borrowed_size = 0;
    bool borrowed = false;
    const char* data() const { return borrowed ? borrowed_data : own.data(); }
    std::size_t size() const { return borrowed ? borrowed_size : own.size(); }
  };
  std::vector<Piece> pieces_;
};

// Fills buf with exactly n bytes or fails; wait is asked again before each read, also after an
// interrupted one. End of file counts as failure, and bytes already taken are not put back.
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

// Reads one message's body field by field, straight from the descriptor,
// never past the body's end. Small fields come through a small buffer; the
// samples of a response go from the pipe into their vector in one copy.
class Reader {
 public:
  Reader(int fd, const WaitReadable& wait) : fd_(fd), wait_(wait) {}

  // Must come before any field is read: until it sets left_, remaining() is 0 and every field is
  // refused.
  bool receive() {
    std::uint32_t length = 0;
    if (!read_exact(fd_, &length, sizeof length, wait_)) return false;
    left_ = length;
    return true;
  }
  bool u32(std::uint32_t& v) { return raw(&v, sizeof v); }
  bool str(std::string& s) {
    std::uint32_t n = 0;
    // Tested before the resize, so a length larger than the body allocates nothing.
    if (!u32(n) || remaining() < n) return false;
    s.resize(n);
    return raw(s.data(), n);
  }
  // The bytes of the body not read yet.
  std::size_t remaining() const { return left_ + (end_ - at_); }
  // Takes what the buffer holds first, then the rest from the pipe: directly if it would fill the
  // buffer, otherwise through a refill. With 100 bytes buffered and 20000 wanted, 100 are copied
  // and 19900 read straight into p.
  bool raw(void* p, std::size_t n) {
    if (remaining() < n) return false;
    auto* out = static_cast<char*>(p);
    const std::size_t buffered = std::min(n, end_ - at_);
    if (buffered > 0) std::memcpy(out, buffer_ + at_, buffered);
    at_ += buffered;
    out += buffered;
    n -= buffered;
    if (n == 0) return true;
    if (n >= sizeof buffer_) {
      left_ -= n;
      return read_exact(fd_, out, n, wait_);
    }
    // Never asks for more than the body still has, as read_exact() would then wait for bytes of a
    // message that may not come. The remaining() test ensures that fill covers n.
    const std::size_t fill = std::min(left_, sizeof buffer_);
    if (!read_exact(fd_, buffer_, fill, wait_)) return false;
    left_ -= fill;
    std::memcpy(out, buffer_, n);
    at_ = n;
    end_ = fill;
    return true;
  }
  // Reads what the body holds beyond the fields known here, so that the
  // next message starts where it should.
  bool skip_rest() {
    // Buffered bytes have already left the pipe, so dropping them is enough.
    at_ = end_;
    while (left_ > 0) {
      const std::size_t n = std::min(left_, sizeof buffer_);
      if (!read_exact(fd_, buffer_, n, wait_)) return false;
      left_ -= n;
    }
    return true;
  }

 private:
  int fd_;
  WaitReadable wait_;
  std::size_t left_ = 0;  // in the pipe
  char buffer_[16384];
  // The buffered bytes not yet handed out run from at_ up to end_.
  std::size_t at_ = 0, end_ = 0;
};

}  // namespace

std::chrono::seconds utterance_limit(const Request& request) {
  // Counts bytes, not characters, and the sum below rounds up to whole seconds: 10 bytes give 300
  // ms, hence 20 + 1 = 21 s.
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
  Reader r(fd, {});
  Request request;
  std::uint8_t op = 0;
  std::uint32_t wpm = 0;
  if (!r.receive() || !r.raw(&op, 1) || !r.str(request.voice) || !r.u32(wpm) || !r.str(request.text) ||
      !r.skip_rest()) {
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
  // Borrowed from response, which the caller keeps alive until send() returns. The count before it
  // is in samples, not bytes.
  w.borrow(response.samples.data(), response.samples.size() * sizeof(std::int16_t));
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
  Reader r(fd, wait);
  Response response;
  std::uint8_t ok = 0;
  std::uint32_t count = 0;
  if (!r.receive() || !r.raw(&ok, 1) || !r.str(response.error) || !r.u32(count)) return std::nullopt;
  response.ok = ok != 0;
  // Compared in samples, before the vector grows: 1000 bytes left admit at most 500.
  if (count > r.remaining() / sizeof(std::int16_t)) return std::nullopt;
  response.samples.resize(count);
  if (!r.raw(response.samples.data(), count * sizeof(std::int16_t)) || !r.u32(count)) return std::nullopt;
  // A voice takes at least 12 bytes, its three string lengths, so a count above the bytes left
  // cannot be met and is refused before the resize.
  if (count > r.remaining()) return std::nullopt;
  response.voices.resize(count);
  for (VoiceInfo& v : response.voices) {
    if (!r.str(v.id) || !r.str(v.name) || !r.str(v.languages)) return std::nullopt;
  }
  if (!r.str(response.text) || !r.skip_rest()) return std::nullopt;
  return response;
}

}  // namespace owlore::synth
