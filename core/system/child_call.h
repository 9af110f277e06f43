// Running a piece of this program's own work in a forked child, so that
// whatever goes wrong in it (a crash, an abort inside a library, a runaway in
// memory or processor time) ends the child and not the program.
//
// The child inherits the caller's memory as it is at the call and hands
// back only the bytes the work returns. The work must keep to what is safe
// after fork() in a program that has threads: no locks another thread may
// hold, no new threads, no GLib main loop; allocating memory, reading files
// and parsing are fine. Any thread may call; the call blocks until the
// child has ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace owlore {

struct ChildLimits {
  std::chrono::seconds cpu_time{120};
  std::size_t extra_memory = std::size_t{2} << 30;  // address space beyond what the caller already maps
};

struct ChildResult {
  std::optional<std::string> output;  // what the work returned, when the child finished
  std::string failure;                // otherwise why not, in words ("it was stopped by signal 6 (Aborted)")
};

ChildResult call_in_child(const std::function<std::string()>& work, const ChildLimits& limits = {});

// False in AddressSanitizer builds: its allocator is not guarded across
// fork(), so a child can wait forever on an allocator lock that another
// thread of the caller held at the fork. Callers with other threads then do
// the work in their own process.
bool forked_children_are_safe();

// False in ThreadSanitizer builds, which refuse to start a thread in a child
// forked from a program with threads. The work then keeps to one thread.
bool threads_in_children_are_safe();

}  // namespace owlore
