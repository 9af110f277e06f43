// The memory of a process and of the processes below it, read from /proc,
// for the benchmarks whose figure covers more than their own process.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace owlore::bench {

struct Memory {
  long rss_kb = 0;
  // The proportional set size counts a page that n processes share (a
  // library, the pages a fork shares with its parent) as 1/n in each, so the
  // sizes of several processes add up to the memory they take together.
  long pss_kb = 0;

  Memory& operator+=(const Memory& other) {
    rss_kb += other.rss_kb;
    pss_kb += other.pss_kb;
    return *this;
  }
};

// Resident and proportional memory of one process; 0 when it is gone.
inline Memory memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  Memory m;
  while (std::getline(in, line)) {
    if (line.rfind("Rss:", 0) == 0) m.rss_kb = std::atol(line.c_str() + 4);
    if (line.rfind("Pss:", 0) == 0) m.pss_kb = std::atol(line.c_str() + 4);
  }
  return m;
}

// Every process below root, root itself not included.
inline std::vector<pid_t> processes_below(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(proc)) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
      std::string stat;
      std::getline(in, stat);
      // The parent follows the state, after the name in parentheses.
      const auto close = stat.rfind(')');
      if (close == std::string::npos || close + 4 >= stat.size()) continue;
      children[static_cast<pid_t>(std::atoi(stat.c_str() + close + 4))].push_back(pid);
    }
    ::closedir(proc);
  }
  std::vector<pid_t> below;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    for (pid_t child : children[pid]) {
      below.push_back(child);
      todo.push_back(child);
    }
  }
  return below;
}

}  // namespace owlore::bench
