/*
 * Turns text into audio by running an external command that reads the text on standard input and
 * writes a sound file. For raw output the text is cut into chunks, and each chunk that is not
 * blank goes through a temporary WAV file whose extracted samples are appended to the output in
 * text order. A chunk that fails is logged and passed over, so one bad chunk does not cost the
 * rest. The play-file path runs the command once for the whole text and reports failure by
 * throwing instead.
 */
#include "core/speech/chunked_raw_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/base/text.h"
#include "core/speech/speech_engine.h"
#include "core/speech/wav_reader.h"
#include "core/system/log.h"
#include "core/system/process.h"
#include "core/system/temp_file.h"

namespace owlore {

namespace {

void log_chunk(const RawChunkCommand& command, const std::string& message) {
  log_line(command.log_prefix + " " + message);
}

// For log lines only: arguments are joined by single spaces without quoting, so one that contains
// a space cannot be told from two.
std::string join(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

enum class Attempt { done, retry };

// Only a nonzero exit on the first attempt asks for a retry. Success, a second failure, a missing
// WAV file and an exception caught below all give done, which moves the caller on to the next
// chunk.
Attempt speak_chunk_once(const std::string& chunk, std::size_t length, int attempt, const std::string& wav_path,
                         std::ofstream& out, const RawChunkCommand& command) {
  log_chunk(command, "Executing '" + command.command_name + "' (WAV) for chunk length " + std::to_string(length) +
                        "...");
  const std::vector<std::string> argv = command.argv_for(wav_path);
  try {
    ProcessOptions options;
    options.capture_output = true;
    options.stdin_text = chunk;
    const ProcessResult result = Process::run(argv, options);
    if (result.exit_code != 0) {
      log_chunk(command, "'" + command.command_name + "' Command ERROR! stderr: " + std::string(trim(result.err)));
      if (attempt == 1) {
        log_chunk(command, "Retrying chunk (Attempt " + std::to_string(attempt) + ")...");
        return Attempt::retry;
      }
      log_chunk(command, command.engine_name + " Error (Skipped chunk). Command failed: " + join(argv));
      return Attempt::done;
    }
    // The error code keeps exists() from throwing. A command that exits with 0 but leaves no file
    // adds nothing to the output.
    std::error_code ec;
    if (!std::filesystem::exists(wav_path, ec)) return Attempt::done;
    log_chunk(command, "WAV file size: " + std::to_string(std::filesystem::file_size(wav_path)) + " bytes");
    const std::string raw = command.extract(wav_path);
    out.write(raw.data(), static_cast<std::streamsize>(raw.size()));
    // Flushing here brings a write error to light at this chunk, before its success is logged.
    out.flush();
    if (!out) throw std::runtime_error("cannot write the raw file");
    log_chunk(command, "Extracted " + std::to_string(raw.size()) + " bytes of raw audio.");
  } catch (const WavError& e) {
    log_chunk(command, std::string("Wave Processing Error: ") + e.what());
  } catch (const std::exception& e) {
    // The failed write above ends here too: it is logged and the chunk is not spoken again.
    log_chunk(command, std::string("Unexpected Error: ") + e.what());
  }
  return Attempt::done;
}

}  // namespace

// The length must be at least 1, because only the inner loop moves pos forward. With length 2,
// "abc" gives "ab" and "c"; empty text gives no chunks.
std::vector<std::string> split_into_chunks(std::string_view text, std::size_t length) {
  std::vector<std::string> chunks;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    std::size_t n = 0;
    while (n < length && pos < text.size()) {
      // A base and its reading (core/metadata/readings.h) go whole into one
      // chunk and count as the base alone, so that a text with readings is
      // cut where the same text without them is.
      if (text.substr(pos).starts_with(kAnnotationAnchor)) {
        const std::size_t separator = text.find(kAnnotationSeparator, pos);
        // An anchor that lacks its separator or terminator is no annotation, and its characters
        // are then counted one by one like other text.
        const std::size_t terminator =
            separator == std::string_view::npos ? separator : text.find(kAnnotationTerminator, separator);
        if (terminator != std::string_view::npos) {
          const std::size_t base = pos + kAnnotationAnchor.size();
          // An empty base still counts as 1. A base is not split at the limit: with 799 counted
          // and a base of three code points, the chunk ends at 802.
          n += std::max<std::size_t>(1, code_point_count(text.substr(base, separator - base)));
          pos = terminator + kAnnotationTerminator.size();
          continue;
        }
      }
      next_code_point(text, pos);
      ++n;
    }
    chunks.emplace_back(text.substr(start, pos - start));
  }
  return chunks;
}

void write_raw_in_chunks(const std::string& text, const std::string& output_path, const RawChunkCommand& command,
                         const CancelToken& cancel) {
  std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
  if (!out) throw SpeechError("cannot open " + output_path + " for writing");

  for (const std::string& chunk : split_into_chunks(text)) {
    cancel.throw_if_cancelled();
    if (is_blank(chunk)) continue;
    const std::size_t length = code_point_count(chunk);
    std::string wav_path;
    try {
      wav_path = make_temp_file(".wav").string();
    } catch (const std::system_error& e) {
      throw SpeechError(e.what());
    }
    for (int attempt = 1; attempt <= 2; ++attempt) {
      // Every attempt starts from and leaves behind no file of its own; the
      // second attempt writes under the same path.
      TempFile wav{std::filesystem::path(wav_path)};
      const Attempt next = speak_chunk_once(chunk, length, attempt, wav_path, out, command);
      if (next == Attempt::done) break;
      // Reached only after a failed first attempt, so a chunk waits at most once. Cancelling
      // during the wait ends the whole call, not just this chunk.
      if (cancel.wait_for(command.retry_delay)) throw Cancelled();
    }
  }
}

std::string speak_into_play_file(const std::string& text, const std::string& suffix,
                                 const std::function<std::vector<std::string>(const std::string& path)>& argv_for,
                                 const CancelToken& cancel) {
  cancel.throw_if_cancelled();
  std::filesystem::path path;
  try {
    path = make_temp_file(suffix);
  } catch (const std::system_error& e) {
    throw SpeechError(e.what());
  }
  // From here the guard owns the file, so each throw below removes it; release() at the end hands
  // it to the caller.
  TempFile file(path);
  const std::vector<std::string> argv = argv_for(path.string());
  ProcessOptions options;
  options.stdin_text = text;
  int status = -1;
  try {
    status = Process::run(argv, options).exit_code;
  } catch (const ProcessError& e) {
    throw SpeechError(e.what());
  }
  // Checked ahead of the exit status, so a cancelled call reports Cancelled even if the command
  // also failed.
  cancel.throw_if_cancelled();
  if (status != 0) throw SpeechError(argv.front() + " exited with status " + std::to_string(status));
  return file.release().string();
}

}  // namespace owlore
