// The allocator's policy for a process that lives for one piece of work.
#pragma once

namespace owlore {

// For a process that lives for one piece of work (a command-line tool, the
// child of call_in_child): memory it frees is kept for its next allocations
// rather than given back to the system, big buffers (up to 32 MiB) come from
// the heap rather than from a mapping each, and the heap grows in large steps
// backed by transparent huge pages where the system grants them on request.
// All three save page faults, which a virtual machine makes dear; the memory
// goes back when the process ends.
// Not for the application, whose memory must shrink again after a book.
void keep_freed_memory();

}  // namespace owlore
