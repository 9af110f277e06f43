#include "core/speech/synth_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <stop_token>
#include <thread>

#include "core/speech/speech_engine.h"
#include "core/system/app_dirs.h"

namespace owlore {

namespace {

// A pipe whose read end becomes readable once a token is cancelled, so that
// a poll() on a worker's output also wakes for the cancel. Its descriptor is
// -1 for a token that can never be cancelled, which poll() passes over.
class CancelPipe {
 public:
  explicit CancelPipe(const CancelToken& cancel) {
    const std::stop_token token = cancel.stop_token();
    if (!token.stop_possible()) return;
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw SpeechError(std::string("cannot create pipe: ") + std::strerror(errno));
    }
    wake_.emplace(token, Wake{fds_[1]});
  }
  ~CancelPipe() {
    // Unregistering waits for a wake under way on the cancelling thread, so
    // the descriptors close only after it.
    wake_.reset();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  CancelPipe(const CancelPipe&) = delete;
  CancelPipe& operator=(const CancelPipe&) = delete;

  int fd() const { return fds_[0]; }

 private:
  struct Wake {
    int fd;
    void operator()() const {
      const char byte = 1;
      [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
  };
  int fds_[2] = {-1, -1};
  std::optional<std::stop_callback<Wake>> wake_;
};

}  // namespace

SynthPool::SynthPool(std::filesystem::path worker, std::size_t size, std::optional<std::chrono::seconds> reply_limit)
    : worker_(std::move(worker)), reply_limit_(reply_limit) {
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

synth::Response SynthPool::call(const synth::Request& request, const CancelToken& cancel) {
  cancel.throw_if_cancelled();
  Slot* slot = nullptr;
  {
    std::unique_lock lock(mutex_);
    // A free slot whose worker runs comes first: a slot whose worker was
    // given up has to start a new one (0.06 to 0.09 s), which its caller
    // would wait for.
    const auto take_free = [&] {
      for (bool running : {true, false}) {
        for (Slot& s : slots_) {
          if (!s.busy && s.process.has_value() == running) {
            slot = &s;
            return true;
          }
        }
      }
      return false;
    };
    if (!freed_.wait(lock, cancel.stop_token(), take_free)) throw Cancelled();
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

  // A cancel that came while the call waited for a free worker costs no worker.
  cancel.throw_if_cancelled();
  if (!slot->process) start(*slot);
  if (!slot->process) throw SpeechError("cannot start " + worker_.string());
  const std::chrono::seconds limit = reply_limit_.value_or(synth::utterance_limit(request) + kReplyMargin);
  Broken why = Broken::ended;
  if (std::optional<synth::Response> response = converse(*slot, request, limit, cancel, why)) {
    return std::move(*response);
  }

  // The conversation broke off: the worker may be hung, or stopped half-way
  // through a response, so it cannot go on. It is killed and reaped here, so
  // that no zombie remains; its fork of the moment dies with it (see
  // core/speech/worker/request_loop.cpp). The next call on this slot starts a
  // new worker.
  slot->process->kill();
  slot->process.reset();
  switch (why) {
    case Broken::cancelled:
      throw Cancelled();
    case Broken::overran:
      throw SpeechError(worker_.filename().string() + " gave no response within " + std::to_string(limit.count()) +
                        " s");
    case Broken::ended:
      break;
  }
  throw SpeechError(worker_.filename().string() + " ended unexpectedly");
}

std::optional<synth::Response> SynthPool::converse(Slot& slot, const synth::Request& request,
                                                   std::chrono::seconds limit, const CancelToken& cancel,
                                                   Broken& why) {
  Process& worker = *slot.process;
  const CancelPipe cancelled(cancel);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  why = Broken::ended;
  // Every read of the response waits here first, so a cancel or the reply
  // limit interrupts the wait for the first byte as well as a response that
  // stops half-way.
  const synth::WaitReadable wait = [&](int fd) {
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        why = Broken::overran;
        return false;
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {cancelled.fd(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (fds[1].revents) {
        why = Broken::cancelled;
        return false;
      }
      // Data, the end of the output or an error: the read tells which.
      if (ready > 0) return true;
    }
  };
  if (!synth::write_request(worker.stdin_fd(), request)) return std::nullopt;
  return synth::read_response(worker.stdout_fd(), wait);
}

}  // namespace owlore
