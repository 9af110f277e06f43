#include "core/system/log.h"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "core/base/text.h"

namespace owlore {

namespace {

std::atomic<bool> g_shown{true};

}  // namespace

void set_log_shown(bool shown) { g_shown = shown; }

void log_line(std::string_view text) {
  if (!g_shown) return;
  try {
    // A line may quote a book (a title, a file inside an EPUB); whatever
    // escaped cleaning is shown, never obeyed by the terminal.
    std::string line = visible_controls(text);
    // A desktop session connects standard error to the journal's stream;
    // there each line becomes an entry of its own, with a priority, instead
    // of a fragment of the program's output.
    static const bool journal = g_log_writer_is_journald(STDERR_FILENO);
    if (journal) {
      const GLogField fields[] = {
          {"MESSAGE", line.c_str(), -1},
          {"PRIORITY", "7", -1},
          {"SYSLOG_IDENTIFIER", "owlore", -1},
      };
      if (g_log_writer_journald(G_LOG_LEVEL_DEBUG, fields, G_N_ELEMENTS(fields), nullptr) == G_LOG_WRITER_HANDLED) {
        return;
      }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Without memory for the line, the line is lost and nothing else.
  }
}

}  // namespace owlore
