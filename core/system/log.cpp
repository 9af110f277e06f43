#include "core/system/log.h"

#include <cstdio>
#include <string>

namespace owlore {

void log_line(std::string_view text) {
  try {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  } catch (...) {
    // Without memory for the line, the line is lost and nothing else.
  }
}

}  // namespace owlore
