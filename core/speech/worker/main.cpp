// owlore-speech-worker: one synthesizer in a process of its own. The engine
// keeps a few of these running and talks to each over its standard input and
// output (core/speech/synth_protocol.h); the worker ends when its input ends.
//
// espeak-ng carries state from one utterance into the next (the phase of its
// pitch flutter among others), so the same text would come out a sample or
// two different depending on what the worker spoke before. Each utterance is
// therefore spoken by a fork of the worker, which starts from the state the
// worker had after its start and the voice's loading: no new program, no new
// initialisation, only copied page tables. The result is the same whichever
// worker speaks and whatever it spoke before, and a synthesis that crashes
// takes only its fork down.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/speech/synth_protocol.h"
#include "core/speech/worker/synthesizer.h"

using namespace owlore::synth;

int main() {
  // The conversation owns the real standard output; anything the libraries
  // print goes to the error output instead of into a response.
  const int replies = ::dup(STDOUT_FILENO);
  if (replies < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;

  std::unique_ptr<Synthesizer> synthesizer;
  std::string start_error;
  try {
    synthesizer = std::make_unique<Synthesizer>();
  } catch (const std::exception& e) {
    start_error = e.what();
  }

  while (const auto request = read_request(STDIN_FILENO)) {
    Response response;
    try {
      if (!synthesizer) throw std::runtime_error(start_error);
      if (request->op == Op::voices) {
        response.voices = synthesizer->voices();
        response.ok = true;
      } else if (request->op == Op::speak || request->op == Op::phonemes) {
        synthesizer->prepare(request->voice);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child < 0) throw std::runtime_error("cannot fork");
        if (child == 0) {
          Response spoken;
          try {
            if (request->op == Op::speak) {
              spoken.samples = synthesizer->speak(request->voice, request->wpm, request->text);
            } else {
              spoken.text = synthesizer->phonemes(request->voice, request->text);
            }
            spoken.ok = true;
          } catch (const std::exception& e) {
            spoken.error = e.what();
          }
          ::_exit(write_response(replies, spoken) ? 0 : 1);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // A fork that died may have left half a response on the pipe: the
        // conversation cannot go on, and the engine starts a new worker.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
        continue;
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
