#include "core/system/memory.h"

#include <malloc.h>

namespace owlore {

void keep_freed_memory() {
  // glibc's largest threshold on 64-bit systems.
  constexpr int kLargestHeapBlock = 32 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  ::mallopt(M_TRIM_THRESHOLD, 2 * kLargestHeapBlock);
}

}  // namespace owlore
