#include "core/speech/espeak_engine.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/metadata/text.h"
#include "core/speech/chunked_raw_writer.h"
#include "core/speech/resample.h"
#include "core/speech/voice_order.h"
#include "core/speech/wav_reader.h"
#include "core/system/process.h"
#include "core/system/temp_file.h"

namespace owlore {

namespace {

constexpr int kRawSampleRate = 24000;

// espeak-ng [-v voice] -s wpm -w wav_path --stdin
std::vector<std::string> speak_argv(const std::string& voice_id, const std::string& wpm, const std::string& wav_path) {
  std::vector<std::string> argv{"espeak-ng"};
  if (!voice_id.empty()) {
    argv.push_back("-v");
    argv.push_back(voice_id);
  }
  for (const char* a : {"-s", wpm.c_str(), "-w", wav_path.c_str(), "--stdin"}) argv.emplace_back(a);
  return argv;
}

}  // namespace

VoiceEntry EspeakEngine::fallback_voice() { return {"jpx/ja", "espeak-ng: Japanese (ja)", "local"}; }

std::vector<VoiceEntry> EspeakEngine::parse_voice_listing(const std::string& listing) {
  // Columns: Pty, Language, Age/Gender, VoiceName, File, Other Languages.
  std::vector<VoiceEntry> voices;
  for (const std::string& line : split_lines(listing)) {
    const auto fields = split_fields(line);
    if (fields.size() < 5 || fields[0] == "Pty") continue;
    // The listing writes blanks in voice names as underscores to keep its
    // columns apart.
    std::string language = fields[3];
    std::replace(language.begin(), language.end(), '_', ' ');
    voices.push_back({fields[4], "espeak-ng: " + language + " (" + fields[1] + ")", "local"});
  }
  return voices;
}

std::vector<VoiceEntry> EspeakEngine::get_voices() {
  std::vector<VoiceEntry> voices;
  try {
    ProcessOptions options;
    options.capture_output = true;
    const std::string listing = Process::run({"espeak-ng", "--voices"}, options).out;
    // Output that is no UTF-8 text cannot be read: no voices at all.
    if (sanitize_utf8(listing) != listing) throw std::runtime_error("voice listing is not UTF-8");
    voices = parse_voice_listing(listing);
  } catch (const std::exception&) {
    voices.clear();
  }
  voices = japanese_first(std::move(voices));
  if (voices.empty()) voices.push_back(fallback_voice());
  return voices;
}

std::string EspeakEngine::generate_play_file(const std::string& text, const std::string& voice_id,
                                             double rate_val) {
  const std::string wpm = std::to_string(words_per_minute(rate_val));
  return speak_into_play_file(text, ".wav", [&](const std::string& path) { return speak_argv(voice_id, wpm, path); });
}

void EspeakEngine::generate_raw_file(const std::string& text, const std::string& voice_id, double rate_val,
                                     const std::string& output_path) {
  const std::string wpm = std::to_string(words_per_minute(rate_val));
  RawChunkCommand command;
  command.log_prefix = "[DEBUG-Espeak]";
  command.command_name = "espeak-ng";
  command.engine_name = "EspeakEngine";
  command.retry_delay = retry_delay_;
  command.argv_for = [&](const std::string& wav_path) { return speak_argv(voice_id, wpm, wav_path); };
  command.extract = [](const std::string& wav_path) {
    WavSamples wav = read_wav(wav_path);
    const auto samples =
        resample_mono16(mix_to_mono(std::move(wav.samples), wav.channels), wav.sample_rate, kRawSampleRate);
    std::string raw;
    append_le16(raw, samples.data(), samples.size());
    return raw;
  };
  write_raw_in_chunks(text, output_path, command);
}

}  // namespace owlore
