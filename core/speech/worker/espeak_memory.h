// All that espeak-ng remembers from one call to the next, saved and put back.
//
// espeak-ng keeps its state in its own static variables (the phase of its
// pitch flutter, its glottal phase, its gain control, its translator's
// guesses about the next word among many others) and in what it allocates. A
// program that links it through this library gets:
//   - its static variables side by side, in one stretch of memory between
//     two symbols (espeak_state.ld);
//   - its allocations, made while a Scope is open, from an arena of their
//     own (espeak_memory.cpp wraps malloc, calloc, realloc, free and strdup
//     at link time; other callers keep the C library's allocator).
// A Snapshot copies both; restore() puts them back, so that the next call
// starts from exactly the state of the moment the snapshot was taken: the
// same text gives the same samples whatever was spoken before. This costs a
// copy of about a megabyte, where a fork per utterance cost some hundred
// page faults.
//
// espeak-ng's one other resource that outlives a call, the stream with which
// it speeds up speech faster than 450 words a minute, lives in libsonic; a
// restore destroys the streams made since the snapshot (espeak-ng makes a new
// one when it next needs it). Only mbrola voices, which talk to a process of
// their own, cannot be put back this way.
//
// Single-threaded: one thread calls espeak-ng and these functions.
#pragma once

#include <cstddef>
#include <vector>

namespace owlore::synth::espeak_memory {

// Whether the arena could be reserved; without it nothing here works, and
// espeak-ng's allocations go to the C library.
bool available();

// While one exists on a thread, what that thread's espeak-ng calls allocate
// comes from the arena. Open one around every call into espeak-ng, so that
// every pointer it keeps points into memory a snapshot holds.
class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool outer_;
};

struct Snapshot {
  std::vector<std::byte> statics;
  std::vector<std::byte> arena;  // the arena's used part
};

// Throws std::runtime_error when the arena is not available.
Snapshot take();
void restore(const Snapshot& snapshot);

// Puts espeak-ng back as it was before its first call, freeing all it
// allocated; espeak_ng_Initialize() may then start it again. (espeak-ng's
// own espeak_ng_Terminate() leaves its command queue in a state in which a
// second start waits forever for the first one's.)
void forget_everything();

// Bytes of the arena in use, for the tests.
std::size_t arena_used();

}  // namespace owlore::synth::espeak_memory
