// The diagnostic log: plain lines on standard output, without levels or time
// stamps ("[DEBUG-Core] ...", "[DEBUG-Espeak] ...", "EPUB Parse Error: ...").
// Every line of OwLore's log goes through log_line, so where the lines go is
// decided here alone.
#pragma once

#include <string_view>

namespace owlore {

// Writes text and a line feed as one write and flushes it, so that lines
// logged on several threads at once never mix within a line. Any thread;
// never throws.
void log_line(std::string_view text);

}  // namespace owlore
