#include "core/speech/worker/request_loop.h"

#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace owlore::synth {

namespace {

enum class Utterance { answered, overran, broken };

// espeak-ng carries state from one utterance into the next (the phase of its
// pitch flutter among others), so the same text would come out a sample or
// two different depending on what the worker spoke before. Each utterance is
// therefore spoken by a fork of the worker, which starts from the state the
// worker had after its start and the voice's loading: no new program, no new
// initialisation, only copied page tables. The result is the same whichever
// worker speaks and whatever it spoke before, and a synthesis that crashes
// or hangs takes only its fork down.
//
// The fork writes its response to replies itself. answered: it did; overran:
// its watchdog ended it before it wrote anything; broken: it died otherwise,
// perhaps half-way through its response.
Utterance utter_in_fork(Speaker& speaker, const Request& request, int replies, std::chrono::seconds limit) {
  std::fflush(nullptr);
  [[maybe_unused]] const pid_t worker = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("cannot fork");
  if (child == 0) {
#ifdef __linux__
    // The engine kills a worker that it gives up on (a cancel, no response
    // in time); the utterance under way must not run on as an orphan, nor
    // keep the worker's output open. The worker may have died before the
    // request took effect.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != worker) ::_exit(1);
#endif
    // The watchdog: SIGALRM's default action ends the fork. It is disarmed
    // before the response is written, so that it can only end a fork that
    // has written nothing, and the conversation stays whole.
    ::signal(SIGALRM, SIG_DFL);
    sigset_t alarm_signal;
    sigemptyset(&alarm_signal);
    sigaddset(&alarm_signal, SIGALRM);
    ::sigprocmask(SIG_UNBLOCK, &alarm_signal, nullptr);
    ::alarm(static_cast<unsigned>(std::clamp<long long>(limit.count(), 1, UINT_MAX)));
    Response spoken;
    try {
      spoken = speaker.utter(request);
    } catch (const std::exception& e) {
      spoken = Response{};
      spoken.error = e.what();
    }
    ::alarm(0);
    ::_exit(write_response(replies, spoken) ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Utterance::broken;
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return Utterance::overran;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Utterance::answered;
  return Utterance::broken;
}

}  // namespace

int take_standard_output() {
  const int replies = ::dup(STDOUT_FILENO);
  if (replies < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return -1;
  return replies;
}

int serve_requests(int requests, int replies, Speaker& speaker,
                   const std::function<std::chrono::seconds(const Request&)>& limit_of) {
  while (const auto request = read_request(requests)) {
    Response response;
    try {
      if (request->op == Op::voices) {
        response.voices = speaker.voices();
        response.ok = true;
      } else if (request->op == Op::heard ||
                 ((request->op == Op::speak || request->op == Op::phonemes) && !speaker.needs_fork(*request))) {
        // What leaves no state behind is spoken here. For heard only the
        // text is prepared, by MeCab, whose state carries nothing from one
        // call to the next, and a whole book is looked at in seconds.
        speaker.prepare(request->voice);
        response = speaker.utter(*request);
      } else if (request->op == Op::speak || request->op == Op::phonemes) {
        speaker.prepare(request->voice);
        const std::chrono::seconds limit = limit_of(*request);
        switch (utter_in_fork(speaker, *request, replies, limit)) {
          case Utterance::answered:
            continue;
          case Utterance::broken:
            // The conversation cannot go on; the engine starts a new worker.
            return 1;
          case Utterance::overran:
            throw std::runtime_error("the synthesis took longer than " + std::to_string(limit.count()) +
                                     " s and was given up");
        }
      } else {
        throw std::runtime_error("unknown request");
      }
    } catch (const std::exception& e) {
      response.ok = false;
      response.error = e.what();
    }
    if (!write_response(replies, response)) break;
  }
  return 0;
}

}  // namespace owlore::synth
