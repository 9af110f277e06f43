// Fakes for the pipeline tests: an engine that makes small play files in a
// directory of its own and a recorder of callbacks. The player is the script
// fake_player beside this file.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/audio_player.h"
#include "core/metadata/book.h"
#include "tests/speech/scoped_env.h"

namespace owlore::testing {

// A book of these sentences, one chapter, as a playback sequence reads it.
inline std::shared_ptr<const Book> book_of(std::vector<std::string> sentences) {
  return Book::from_chapters({Chapter{"", std::move(sentences), 0.0}});
}

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string fake_player_command() { return std::string(OWLORE_TEST_DIR) + "/fake_player"; }
// A player that keeps a copy of each file it is given, as FILE.heard, and
// exits at once.
inline std::string keeping_player_command() { return std::string(OWLORE_TEST_DIR) + "/keeping_player"; }

// Waits until pred holds or the timeout passes; returns pred().
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5000ms) {
  const auto deadline = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class FakeEngine : public SpeechEngine {
 public:
  FakeEngine() : player_log_(dir_.path() / "player.log") {}

  // Texts containing "FAIL" cannot be spoken. A text containing "HANG" is
  // spoken until cancel is cancelled, and then gives up with Cancelled; one
  // that nobody cancels within hang_limit is a failure of the test.
  std::string generate_play_file(const std::string& text, const std::string&, double,
                                 const CancelToken& cancel) override {
    {
      std::lock_guard lock(mutex_);
      ++in_flight_;
      texts_.push_back(text);
    }
    std::this_thread::sleep_for(synth_delay);
    const bool hangs = text.find("HANG") != std::string::npos;
    const bool cancelled = hangs && cancel.wait_for(hang_limit);
    std::lock_guard lock(mutex_);
    --in_flight_;
    if (hangs) {
      if (cancelled) throw Cancelled();
      ADD_FAILURE() << "the synthesis of \"" << text << "\" was never cancelled";
    }
    if (text.find("FAIL") != std::string::npos) throw SpeechError("cannot speak");
    const auto path = dir_.path() / ("play-" + std::to_string(created_.size()) + ".wav");
    double seconds = play_seconds;
    if (auto it = long_plays.find(text); it != long_plays.end()) seconds = it->second;
    if (wav_amplitude) {
      write_wav(path, std::vector<std::int16_t>(static_cast<std::size_t>(seconds * kWavRate), *wav_amplitude));
    } else {
      std::ofstream(path) << seconds << ' ' << player_log_.string() << '\n';
    }
    created_.push_back(path);
    by_text_[text] = path;
    return path.string();
  }
  void generate_raw_file(const std::string&, const std::string&, double, const std::string&,
                         const CancelToken&) override {
    throw SpeechError("not used");
  }
  std::vector<VoiceEntry> get_voices() override { return {{"v1", "Fake: v1 (xx)", "local"}}; }

  std::size_t created_count() {
    std::lock_guard lock(mutex_);
    return created_.size();
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::string path_of(const std::string& text) {
    std::lock_guard lock(mutex_);
    return by_text_.count(text) ? by_text_[text].string() : "";
  }
  // Play files of ours that still exist.
  std::size_t live_files() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& p : created_) n += std::filesystem::exists(p);
    return n;
  }
  // True once no synthesis runs and every play file has been deleted: the
  // sequence's threads have let go of everything.
  bool idle() {
    {
      std::lock_guard lock(mutex_);
      if (in_flight_ > 0) return false;
    }
    return live_files() == 0;
  }

  struct PlayerStart {
    pid_t pid;
    std::string file;
  };
  std::vector<PlayerStart> player_starts() {
    std::vector<PlayerStart> out;
    std::ifstream in(player_log_);
    pid_t pid;
    std::string time, file;
    while (in >> pid >> time >> file) out.push_back({pid, file});
    return out;
  }

  static constexpr int kWavRate = 24000;
  // Writes mono 16-bit samples at kWavRate as a WAV file.
  static void write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = kWavRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
  }
  // The samples of a WAV file.
  static std::vector<std::int16_t> read_wav_samples(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
  }

  // Settings; set before use.
  // With an amplitude, play files are real WAV files of play_seconds of that
  // constant sample value, for the player that keeps what it was given.
  std::optional<std::int16_t> wav_amplitude;
  std::chrono::milliseconds synth_delay{5};
  std::chrono::milliseconds hang_limit{10000};
  double play_seconds = 0.05;
  std::map<std::string, double> long_plays;

 private:
  ScratchDir dir_{"owlore-fake-engine"};
  std::filesystem::path player_log_;
  std::mutex mutex_;
  int in_flight_ = 0;
  std::vector<std::string> texts_;
  std::vector<std::filesystem::path> created_;
  std::map<std::string, std::filesystem::path> by_text_;
};

// Callback events in the order they happened, from any thread.
class Recorder {
 public:
  struct Event {
    std::string what;  // "prog", "fin" or a marker of the test
    int index;
    Clock::time_point at;
  };

  SequenceCallbacks callbacks(const std::string& tag = "") {
    return {[this, tag](int i) { add(tag + "prog", i); }, [this, tag] { add(tag + "fin", -1); },
            [this, tag](const SoundFailure& failure) { add(tag + "nosound", failure.started ? 1 : 0); },
            [this, tag] { add(tag + "stop point", -1); }};
  }
  void add(const std::string& what, int index) {
    std::lock_guard lock(mutex_);
    events_.push_back({what, index, Clock::now()});
    changed_.notify_all();
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<int> progress(const std::string& tag = "") {
    std::vector<int> out;
    for (const auto& e : events())
      if (e.what == tag + "prog") out.push_back(e.index);
    return out;
  }
  int count(const std::string& what) {
    int n = 0;
    for (const auto& e : events()) n += e.what == what;
    return n;
  }
  bool wait_for(const std::string& what, std::chrono::milliseconds timeout = 10000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_)
        if (e.what == what) return true;
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0; }

}  // namespace owlore::testing
