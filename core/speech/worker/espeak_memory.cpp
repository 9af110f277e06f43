// Compiled into every program that links owlore_synth (see CMakeLists.txt):
// the link wraps the allocation functions of every statically linked object,
// so each of those programs must define the wrappers.
#include "core/speech/worker/espeak_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

extern "C" {
// libsonic's handle (its header is not needed for the two calls wrapped here).
typedef struct sonicStreamStruct* sonicStream;

// espeak_state.ld: the start and the end of espeak-ng's static variables.
extern std::byte owlore_espeak_state_begin[];
extern std::byte owlore_espeak_state_end[];

void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void __real_free(void* block);
char* __real_strdup(const char* text);
sonicStream __real_sonicCreateStream(int sample_rate, int channels);
void __real_sonicDestroyStream(sonicStream stream);
}

namespace owlore::synth::espeak_memory {

namespace {

// Room enough for espeak-ng with every language it switches to in one
// utterance; only the pages it touches take memory.
constexpr std::size_t kArenaBytes = std::size_t{1} << 30;
constexpr std::size_t kAlign = alignof(std::max_align_t);
// Before each block: its size, for realloc.
constexpr std::size_t kHeader = kAlign;

// A bump allocator: a block is given back only when it is the last one
// (espeak-ng frees most temporary buffers in the order it took them); the
// rest returns at the next restore().
struct Arena {
  std::byte* base = nullptr;
  std::size_t used = 0;

  bool holds(const void* p) const {
    return base && static_cast<const std::byte*>(p) >= base && static_cast<const std::byte*>(p) < base + kArenaBytes;
  }
  static std::size_t size_of(const void* block) {
    std::size_t size = 0;
    std::memcpy(&size, static_cast<const std::byte*>(block) - kHeader, sizeof size);
    return size;
  }
  static std::size_t span(std::size_t size) { return kHeader + (std::max<std::size_t>(size, 1) + kAlign - 1) / kAlign * kAlign; }
  bool is_last(const void* block) const {
    return static_cast<const std::byte*>(block) - kHeader + span(size_of(block)) == base + used;
  }

  void* allocate(std::size_t size) {
    if (size > kArenaBytes || span(size) > kArenaBytes - used) {
      errno = ENOMEM;
      return nullptr;
    }
    std::byte* block = base + used + kHeader;
    used += span(size);
    std::memcpy(block - kHeader, &size, sizeof size);
    return block;
  }
  void release(void* block) {
    if (is_last(block)) used = static_cast<std::size_t>(static_cast<std::byte*>(block) - kHeader - base);
  }
  void* resize(void* block, std::size_t size) {
    const std::size_t old = size_of(block);
    if (is_last(block)) {
      const std::size_t start = static_cast<std::size_t>(static_cast<std::byte*>(block) - kHeader - base);
      if (size <= kArenaBytes && span(size) <= kArenaBytes - start) {
        used = start + span(size);
        std::memcpy(static_cast<std::byte*>(block) - kHeader, &size, sizeof size);
        return block;
      }
    }
    void* moved = allocate(size);
    if (moved) std::memcpy(moved, block, std::min(old, size));
    return moved;
  }
};

Arena g_arena;
thread_local bool t_in_scope = false;
// espeak-ng's static variables as the program started, before any call.
std::vector<std::byte>* g_initial_statics = nullptr;
// The speed-up streams espeak-ng has made and not destroyed.
std::vector<sonicStream>* g_streams = nullptr;

bool reserve() {
  if (g_arena.base) return true;
  void* p = ::mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  g_arena.base = static_cast<std::byte*>(p);
  g_streams = new std::vector<sonicStream>;
  g_initial_statics = new std::vector<std::byte>(owlore_espeak_state_begin, owlore_espeak_state_end);
  return true;
}

// Ends the speed-up streams espeak-ng holds; after a restore its pointers
// to them are gone.
void end_streams() {
  for (sonicStream stream : *g_streams) __real_sonicDestroyStream(stream);
  g_streams->clear();
}

}  // namespace

bool available() { return reserve(); }

Scope::Scope() : outer_(!t_in_scope) {
  if (outer_ && reserve()) t_in_scope = true;
}

Scope::~Scope() {
  if (outer_) t_in_scope = false;
}

Snapshot take() {
  if (!reserve()) throw std::runtime_error("no memory for espeak-ng's arena");
  // A stream is made in the middle of a synthesis; a snapshot is taken
  // between them, when espeak-ng holds none.
  if (!g_streams->empty()) throw std::logic_error("a snapshot taken while espeak-ng holds a speed-up stream");
  Snapshot s;
  s.statics.assign(owlore_espeak_state_begin, owlore_espeak_state_end);
  s.arena.assign(g_arena.base, g_arena.base + g_arena.used);
  return s;
}

void restore(const Snapshot& s) {
  end_streams();
  std::copy(s.statics.begin(), s.statics.end(), owlore_espeak_state_begin);
  std::copy(s.arena.begin(), s.arena.end(), g_arena.base);
  g_arena.used = s.arena.size();
}

void forget_everything() {
  if (!g_arena.base) return;
  end_streams();
  std::copy(g_initial_statics->begin(), g_initial_statics->end(), owlore_espeak_state_begin);
  g_arena.used = 0;
}

std::size_t arena_used() { return g_arena.used; }

}  // namespace owlore::synth::espeak_memory

using owlore::synth::espeak_memory::g_arena;
using owlore::synth::espeak_memory::g_streams;
using owlore::synth::espeak_memory::t_in_scope;

extern "C" {

void* __wrap_malloc(std::size_t size) { return t_in_scope ? g_arena.allocate(size) : __real_malloc(size); }

void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (!t_in_scope) return __real_calloc(count, size);
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  void* block = g_arena.allocate(count * size);
  // The arena's memory held earlier utterances' blocks.
  if (block) std::memset(block, 0, count * size);
  return block;
}

void* __wrap_realloc(void* block, std::size_t size) {
  if (!block) return __wrap_malloc(size);
  if (!g_arena.holds(block)) return __real_realloc(block, size);
  return g_arena.resize(block, size);
}

void __wrap_free(void* block) {
  if (!block) return;
  if (g_arena.holds(block)) {
    g_arena.release(block);
  } else {
    __real_free(block);
  }
}

char* __wrap_strdup(const char* text) {
  if (!t_in_scope) return __real_strdup(text);
  const std::size_t size = std::strlen(text) + 1;
  void* copy = g_arena.allocate(size);
  if (copy) std::memcpy(copy, text, size);
  return static_cast<char*>(copy);
}

sonicStream __wrap_sonicCreateStream(int sample_rate, int channels) {
  sonicStream stream = __real_sonicCreateStream(sample_rate, channels);
  if (stream && g_streams) g_streams->push_back(stream);
  return stream;
}

void __wrap_sonicDestroyStream(sonicStream stream) {
  if (g_streams) std::erase(*g_streams, stream);
  __real_sonicDestroyStream(stream);
}

}  // extern "C"
