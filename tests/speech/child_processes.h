// Test helpers: the processes a test has started, as /proc shows them.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace owlore::testing {

// A process's state letter ('R', 'S', 'Z' for a zombie...) and its parent;
// state 0 when the process no longer exists.
struct ProcessState {
  char state = 0;
  pid_t parent = 0;
};

inline ProcessState process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  ProcessState out;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return out;
  std::istringstream rest(line.substr(close + 2));
  rest >> out.state >> out.parent;
  return out;
}

// The processes this test program has started, zombies included.
inline std::vector<pid_t> children() {
  std::vector<pid_t> pids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (process_state(pid).parent == ::getpid()) pids.push_back(pid);
  }
  return pids;
}

// True while pid runs: it exists and is no zombie.
inline bool running(pid_t pid) {
  const char state = process_state(pid).state;
  return state != 0 && state != 'Z';
}

}  // namespace owlore::testing
