// Ordering of voice lists, shared by every engine.
#pragma once

#include <vector>

#include "core/speech/speech_engine.h"

namespace owlore {

// Moves every entry whose lower-cased display name contains "ja" in front of
// the others; both groups keep their order. A plain substring test on the
// whole name, so "Jamie" and "Azerbaijani" move up as well.
std::vector<VoiceEntry> japanese_first(std::vector<VoiceEntry> voices);

// Splits text at runs of ASCII whitespace.
std::vector<std::string> split_fields(const std::string& line);

// Lines of text, without their line ends.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace owlore
