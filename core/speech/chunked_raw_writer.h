// The raw-file algorithm shared by every engine: the text is cut into chunks of
// 800 code points, each chunk is spoken into a temporary WAV file by the
// engine's command (two attempts at most), and the chunk's samples are
// appended to the raw file in order. Failures of a chunk are logged on
// standard output and skipped.
//
// Stateless; concurrent calls are independent.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/system/cancel.h"

namespace owlore {

inline constexpr std::size_t kRawChunkLength = 800;  // code points

// Consecutive pieces of kRawChunkLength code points; the last may be shorter.
std::vector<std::string> split_into_chunks(std::string_view text, std::size_t length = kRawChunkLength);

struct RawChunkCommand {
  std::string log_prefix;    // "[DEBUG-Mac]"
  std::string command_name;  // "say", as quoted in the log lines
  std::string engine_name;   // "MacEngine"
  std::chrono::milliseconds retry_delay{1000};
  // Arguments that speak standard input into the WAV file at wav_path.
  std::function<std::vector<std::string>(const std::string& wav_path)> argv_for;
  // The WAV file's audio as raw 24 kHz signed 16-bit little-endian mono
  // bytes. Throws WavError when the file is no WAV file.
  std::function<std::string(const std::string& wav_path)> extract;
};

// Writes the raw sample stream of text to output_path, creating or emptying
// it. Throws SpeechError when output_path cannot be opened or a chunk's
// temporary file cannot be created, and Cancelled once cancel is cancelled,
// before the next chunk or attempt (a command under way runs to its end);
// output_path then holds what was appended.
void write_raw_in_chunks(const std::string& text, const std::string& output_path, const RawChunkCommand& command,
                         const CancelToken& cancel = {});

// Speaks text, fed on standard input to the command that argv_for gives, into
// a new temporary file with the given suffix, and returns its path; the caller
// owns the file. Throws SpeechError, leaving no file behind, when the file
// cannot be created or the command cannot start or exits nonzero, and
// Cancelled when cancel is cancelled before the command starts or by the
// time it ends (a command under way runs to its end).
std::string speak_into_play_file(const std::string& text, const std::string& suffix,
                                 const std::function<std::vector<std::string>(const std::string& path)>& argv_for,
                                 const CancelToken& cancel = {});

}  // namespace owlore
