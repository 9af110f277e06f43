#include "core/system/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace owlore {

void keep_freed_memory() {
  // glibc's largest threshold on 64-bit systems.
  constexpr int kLargestHeapBlock = 32 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  ::mallopt(M_TRIM_THRESHOLD, 2 * kLargestHeapBlock);
  // The heap grows in steps of 32 MiB from here on, and the first step is
  // made now (a block of 1 MiB asks for it) and offered to the kernel for
  // transparent huge pages: where the system allows them on request, a
  // fresh process then takes one page fault per 2 MiB it touches instead of
  // one per 4 KiB. Nothing is touched that the process would not touch.
  ::mallopt(M_TOP_PAD, kLargestHeapBlock);
  void* step = std::malloc(1 << 20);
  if (!step) return;
  constexpr std::uintptr_t kHugePage = 2 << 20;
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(step) + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(kHugePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  std::free(step);
}

}  // namespace owlore
