/*
 * Gives the export tests a scripted speech engine, a private temporary directory, and helpers that
 * make and inspect media files with ffmpeg and ffprobe. The engine writes a tone or misbehaves as
 * set for each text, so a test can choose how a synthesis ends. Scratch and ScopedEnv change the
 * environment of the whole process and put it back when destroyed, so they belong before threads
 * start and must end in reverse order. Helpers that use the system's temporary directory land
 * inside a live Scratch.
 */
#include "tests/export/export_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/system/process.h"

namespace owlore::test {

namespace fs = std::filesystem;

std::string FakeEngine::generate_play_file(const std::string&, const std::string&, double, const CancelToken&) {
  throw SpeechError("the fake engine makes no play files");
}

void FakeEngine::generate_raw_file(const std::string& text, const std::string& voice_id, double rate_val,
                                   const std::string& output_path, const CancelToken& cancel) {
  // Called before the lock is taken, so a callback that blocks doesn't hold up other speaking
  // threads.
  if (on_speak) on_speak(text);
  RawOutcome outcome;
  {
    // The outcome is copied under the lock and acted on after it, so one hanging text leaves the
    // others free to go on.
    std::lock_guard lock(mutex_);
    spoken.push_back(text);
    last_voice = voice_id;
    last_rate = rate_val;
    // Holds for texts without an entry of their own; an entry replaces the whole outcome, size
    // included.
    outcome.bytes = default_bytes;
    if (auto it = outcomes.find(text); it != outcomes.end()) outcome = it->second;
  }

  switch (outcome.kind) {
    case RawOutcome::hangs:
      ++hangs_begun;
      // Waits at most ten seconds. Without a cancel the test is marked as failed, but the call
      // goes on to write samples, so the export can still end.
      if (cancel.wait_for(std::chrono::seconds(10))) throw Cancelled();
      ADD_FAILURE() << "the synthesis of \"" << text << "\" was never cancelled";
      break;
    case RawOutcome::fails:
      throw SpeechError("cannot open output for " + text);
    case RawOutcome::missing:
      // Returns as if all had gone well but leaves no file, removing one that may already be
      // there.
      fs::remove(output_path);
      return;
    case RawOutcome::empty:
      write_file(output_path, "");
      return;
    case RawOutcome::samples:
      break;
  }
  std::string bytes;
  bytes.reserve(outcome.bytes);
  // Two bytes make a sample, so an odd size loses its last byte: 5 bytes give 2 samples. 48000
  // bytes make one second.
  for (std::size_t i = 0; i < outcome.bytes / 2; ++i) {
    const auto s = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 24000.0));
    // Made unsigned so that the shift gives the plain high byte. The low byte goes first: -2
    // becomes 0xFFFE and is written as FE FF.
    const auto u = static_cast<std::uint16_t>(s);
    bytes += static_cast<char>(u & 0xff);
    bytes += static_cast<char>(u >> 8);
  }
  write_file(output_path, bytes);
}

Scratch::Scratch() {
  std::string pattern = (fs::temp_directory_path() / "owlore-export-test-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so the path is kept only after the call.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  // Must exist before TMPDIR names it, since temp_directory_path() fails on a path that isn't a
  // directory.
  fs::create_directory(tmp());
  if (const char* old = std::getenv("TMPDIR")) {
    had_tmpdir_ = true;
    old_tmpdir_ = old;
  }
  ::setenv("TMPDIR", tmp().c_str(), 1);
}

Scratch::~Scratch() {
  if (had_tmpdir_) {
    ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  // With an error code remove_all doesn't throw on a file it can't delete, which matters in a
  // destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::vector<std::string> Scratch::leftovers() const {
  std::vector<std::string> names;
  // Temporary files lie in a directory of the run below tmp(); the
  // directories themselves may stay.
  for (const auto& e : fs::recursive_directory_iterator(tmp())) {
    if (!e.is_directory()) names.push_back(fs::relative(e.path(), tmp()).string());
  }
  return names;
}

// Remembers whether the variable was set at all, so that an unset one is unset again and not left
// empty. The old value is copied because setenv may invalidate the pointer from getenv.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A missing file reads as an empty string, just as an empty one does.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open as well, because writing to a stream that didn't open leaves it failed.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Hashes the decoded samples of the first audio stream, so files that differ only in tags, cover
// or chapters compare equal.
std::string decoded_md5(const fs::path& file) {
  ProcessOptions options;
  options.capture_output = true;
  const ProcessResult r = Process::run(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-f", "md5", "-"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

nlohmann::json probe(const fs::path& path) {
  ProcessOptions options;
  options.capture_output = true;
  const ProcessResult r = Process::run({"ffprobe", "-v", "error", "-show_format", "-show_streams",
                                        "-show_chapters", "-of", "json", path.string()},
                                       options);
  EXPECT_EQ(r.exit_code, 0) << "ffprobe " << path << ": " << r.err;
  // Callers must check for null before they index the result, because the EXPECT above doesn't
  // stop the test.
  if (r.exit_code != 0) return nullptr;
  return nlohmann::json::parse(r.out);
}

namespace {

void run_ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
  ProcessOptions options;
  options.capture_output = true;
  const ProcessResult r = Process::run(args, options);
  if (r.exit_code != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
}

}  // namespace

std::string make_jpeg() {
  const fs::path path = fs::temp_directory_path() / "owlore-test-cover.jpg";
  run_ffmpeg({"-f", "lavfi", "-i", "color=c=teal:s=96x96:d=1", "-frames:v", "1", path.string()});
  std::string bytes = read_file(path);
  // Removed so that Scratch::leftovers() doesn't report it.
  fs::remove(path);
  return bytes;
}

// The tone is encoded first and then copied unchanged into a second file along with the cover and
// tags, so the audio is encoded only once.
void make_tagged_m4a(const fs::path& path, double seconds) {
  const fs::path plain = path.string() + ".plain.m4a";
  const fs::path cover = path.string() + ".cover.jpg";
  run_ffmpeg({"-f", "lavfi", "-i", "sine=f=440:r=24000:d=" + std::to_string(seconds), "-c:a", "aac",
              plain.string()});
  write_file(cover, make_jpeg());
  run_ffmpeg({"-i", plain.string(), "-i", cover.string(), "-map", "0", "-map", "1", "-c", "copy",
              "-disposition:v", "attached_pic", "-metadata", "title=Tone", "-metadata", "artist=Sine",
              "-metadata", "album=Tone", "-f", "ipod", path.string()});
  fs::remove(plain);
  fs::remove(cover);
}

std::vector<std::pair<double, std::string>> nero_chapters(const std::string& bytes) {
  // chpl: size, "chpl", version and flags (4), reserved (4), count (1), then
  // per chapter a 64-bit start in 100 ns units, a length byte and the title.
  std::vector<std::pair<double, std::string>> out;
  const auto at = bytes.find("chpl");
  if (at == std::string::npos) return out;
  // Skips the four letters and the eight bytes of version, flags and reserved space, and lands on
  // the count.
  std::size_t pos = at + 4 + 8;
  if (pos >= bytes.size()) return out;
  const auto count = static_cast<unsigned char>(bytes[pos++]);
  // Nine bytes, the start and the title's length, must still fit, so a list cut short yields the
  // entries before the cut.
  for (unsigned i = 0; i < count && pos + 9 <= bytes.size(); ++i) {
    std::uint64_t start = 0;
    // Highest byte first; a start of 25000000 units is 2.5 s. Without the unsigned cast, bytes
    // from 0x80 up could turn negative and spoil the sum.
    for (int b = 0; b < 8; ++b) start = (start << 8) | static_cast<unsigned char>(bytes[pos++]);
    const auto len = static_cast<unsigned char>(bytes[pos++]);
    // The length counts bytes, so "ü" in UTF-8 takes two. substr shortens a title that runs past
    // the end, and the loop then stops.
    out.emplace_back(static_cast<double>(start) / 1e7, bytes.substr(pos, len));
    pos += len;
  }
  return out;
}

}  // namespace owlore::test
