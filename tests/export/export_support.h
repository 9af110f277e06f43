// Helpers of the export tests: a speech engine that writes known raw samples,
// a scratch directory that is also the test's temporary directory, small
// executable scripts standing in for external commands, and ffprobe.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/speech/speech_engine.h"

namespace owlore::test {

// What FakeEngine does for one sentence. hangs: speaks until its cancel is
// cancelled, then gives up with Cancelled; a hang that nobody cancels within
// 10 s is a failure of the test, and the sentence then gets samples.
struct RawOutcome {
  enum Kind { samples, empty, missing, fails, hangs } kind = samples;
  std::size_t bytes = 4800;  // for samples: how many bytes of a 440 Hz tone
};

// Safe to call from several threads at once, as the export's speech workers
// do; the fields are set before an export and read after it.
class FakeEngine : public SpeechEngine {
 public:
  // Sentences not in the table get a tone of default_bytes.
  std::map<std::string, RawOutcome> outcomes;
  std::size_t default_bytes = 4800;
  std::vector<std::string> spoken;  // every text handed to generate_raw_file, in the order of the calls
  std::string last_voice;
  double last_rate = 0.0;
  // Runs first in every call, with the text (and outside the engine's lock).
  std::function<void(const std::string&)> on_speak;
  // Hangs begun so far; may be read during an export.
  std::atomic<int> hangs_begun{0};

  std::vector<VoiceEntry> get_voices() override { return {{"fake", "Fake", "local"}}; }
  std::string generate_play_file(const std::string&, const std::string&, double, const CancelToken&) override;
  void generate_raw_file(const std::string& text, const std::string& voice_id, double rate_val,
                         const std::string& output_path, const CancelToken& cancel) override;

 private:
  std::mutex mutex_;
};

// A fresh directory for one test. While it lives, TMPDIR points at its
// subdirectory "tmp", so that the test can see every temporary file that the
// code under test leaves behind.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path tmp() const { return dir_ / "tmp"; }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
  // Names of the files left in tmp(), but for the sound library's runtime
  // directory that espeak-ng leaves there.
  std::vector<std::string> leftovers() const;

 private:
  std::filesystem::path dir_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// Writes an executable /bin/sh script.
void write_script(const std::filesystem::path& path, const std::string& body);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The decoded audio of the file's first audio stream as ffmpeg hears it, as
// the MD5 of its samples ("MD5=..."): two files that sound the same to the
// sample match even when their tags or covers differ.
std::string decoded_md5(const std::filesystem::path& file);

// ffprobe -show_format -show_streams -show_chapters as JSON; fails the test
// (and returns null) when ffprobe does not read the file.
nlohmann::json probe(const std::filesystem::path& path);

// A small JPEG made by ffmpeg.
std::string make_jpeg();

// A short AAC file in an MPEG-4 container, made by ffmpeg, with a cover and
// title/artist/album tags.
void make_tagged_m4a(const std::filesystem::path& path, double seconds);

// The titles and start times (in seconds) of the Nero "chpl" chapter list
// in an MPEG-4 file's bytes; empty when it has none.
std::vector<std::pair<double, std::string>> nero_chapters(const std::string& file_bytes);

}  // namespace owlore::test
