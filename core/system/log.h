// The diagnostic log: plain lines without levels or time stamps
// ("[DEBUG-Core] ...", "[DEBUG-Espeak] ...", "EPUB Parse Error: ..."), on
// standard error, so that they never mix with what a tool prints on standard
// output. A program started from the desktop has the journal as its standard
// error; its lines then go to the journal as entries of their own. Every
// line of OwLore's log goes through log_line, so where the lines go is
// decided here alone.
#pragma once

#include <string_view>

namespace owlore {

// Writes text and a line feed as one write and flushes it, so that lines
// logged on several threads at once never mix within a line. Controls in
// text are written as visible escapes (visible_controls), so a line is
// always one line and never drives the terminal. Any thread; never throws.
void log_line(std::string_view text);

// Whether log_line writes anything; it does until told otherwise. The
// command-line tools keep their terminal for progress and messages and show
// the log only when asked (--verbose). Any thread.
void set_log_shown(bool shown);

}  // namespace owlore
