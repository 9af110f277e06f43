/*
 * Runs the `say` command for each operation: once to list the voices, otherwise to speak text
 * stripped of the book's readings at a whole number of words per minute. Playback asks for an AIFF
 * file, while raw output describes its runs in a RawChunkCommand, whose callbacks build the
 * arguments for a WAV path and turn the finished WAV into bytes. The inherited synthesize() goes
 * through generate_raw_file, so its samples come from the same path.
 */
#include "core/speech/mac_engine.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/base/text.h"
#include "core/speech/chunked_raw_writer.h"
#include "core/speech/voice_order.h"
#include "core/speech/wav_reader.h"
#include "core/system/process.h"
#include "core/system/temp_file.h"

namespace owlore {

std::vector<VoiceEntry> MacEngine::get_voices() {
  std::vector<VoiceEntry> voices;
  try {
    ProcessOptions options;
    options.capture_output = true;
    const ProcessResult listing = Process::run({"say", "-v", "?"}, options);
    // Output that is no UTF-8 text cannot be read: no voices at all.
    if (sanitize_utf8(listing.out) != listing.out) throw std::runtime_error("voice listing is not UTF-8");
    for (const std::string& line : split_lines(listing.out)) {
      const auto fields = split_fields(line);
      if (fields.size() < 2) continue;
      // Fields "Kyoko" and "ja_JP" give the id "Kyoko", which `-v` later receives, and the name
      // "Mac: Kyoko (ja_JP)".
      voices.push_back({fields[0], "Mac: " + fields[0] + " (" + fields[1] + ")", "local"});
    }
  } catch (const std::exception&) {
    // Entries gathered before the failure are dropped too, so the fallback below applies and
    // nothing is thrown.
    voices.clear();
  }
  voices = japanese_first(std::move(voices));
  if (voices.empty()) voices.push_back({"Kyoko", "Mac: Kyoko (ja_JP)", "local"});
  return voices;
}

std::string MacEngine::generate_play_file(const std::string& text, const std::string& voice_id, double rate_val,
                                          const CancelToken& cancel) {
  const std::string wpm = std::to_string(words_per_minute(rate_val));
  // `say` reads kanji itself; the book's readings are not given to it.
  return speak_into_play_file(
      without_readings(text), ".aiff",
      [&](const std::string& path) {
        return std::vector<std::string>{"say", "-v", voice_id, "-r", wpm, "-o", path};
      },
      cancel);
}

void MacEngine::generate_raw_file(const std::string& text, const std::string& voice_id, double rate_val,
                                  const std::string& output_path, const CancelToken& cancel) {
  // A rate of 1.4 gives "244", as the product is truncated.
  const std::string wpm = std::to_string(words_per_minute(rate_val));
  RawChunkCommand command;
  command.log_prefix = "[DEBUG-Mac]";
  command.command_name = "say";
  command.engine_name = "MacEngine";
  command.retry_delay = retry_delay_;
  // Captures voice_id and wpm by reference; both outlive command, which is local to this call.
  command.argv_for = [&](const std::string& wav_path) {
    return std::vector<std::string>{"say", "-v", voice_id, "-r", wpm, "-o", wav_path, "--data-format=LEI16@24000"};
  };
  // `say` was asked for 16-bit mono at 24 kHz; its data chunk is taken as it is.
  command.extract = [](const std::string& wav_path) {
    const WavSamples wav = read_wav(wav_path);
    std::string raw;
    append_le16(raw, wav.samples.data(), wav.samples.size());
    return raw;
  };
  write_raw_in_chunks(without_readings(text), output_path, command, cancel);
}

}  // namespace owlore
