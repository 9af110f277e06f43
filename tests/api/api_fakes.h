// Fakes and helpers for driving the Api the way the page does: a recording
// host that answers dialogs from a queue, a speech engine that makes tiny
// play files, temporary directories and book fixtures.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/api/api.h"
#include "core/api/host.h"
#include "core/speech/speech_engine.h"

namespace owlore::test {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::seconds(20);

struct Evaluation {
  std::string script;
  Clock::time_point at;
};

class FakeHost : public Host {
 public:
  void create_window(const WindowSpec& spec, PageCallHandler on_call) override;
  void run(bool debug) override;
  void evaluate(const std::string& script) override;
  void set_title(const std::string& title) override;
  std::vector<std::string> open_file_dialog(const std::vector<FileFilter>& filters) override;
  std::vector<std::string> save_file_dialog(const std::string& default_name,
                                            const std::vector<FileFilter>& filters) override;
  // Records the message and, as the base does, evaluates the page's alert.
  void show_message(const Message& message) override;

  // Answers for the next dialogs, in order; an empty list is a cancel. A
  // dialog with no answer queued is cancelled.
  void answer_open(std::vector<std::string> paths);
  void answer_save(std::vector<std::string> paths);
  // Called on the evaluating thread before a script is recorded.
  void set_observer(std::function<void(const std::string&)> observer);

  std::vector<Evaluation> evaluations() const;
  std::vector<std::string> scripts() const;
  std::vector<std::string> titles() const;
  std::vector<Message> messages() const;
  std::vector<std::vector<FileFilter>> open_filters() const;
  std::vector<std::string> save_names() const;
  std::optional<WindowSpec> window() const;
  PageCallHandler handler() const;
  bool ran() const;
  void clear();

  // Waits until pred holds for the recorded scripts; false on timeout.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& pred,
                std::chrono::milliseconds timeout = kTimeout);
  // Waits until script has been evaluated at least `times` times.
  bool wait_for_script(const std::string& script, int times = 1);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Evaluation> evaluations_;
  std::vector<std::string> titles_;
  std::vector<Message> messages_;
  std::deque<std::vector<std::string>> open_answers_;
  std::deque<std::vector<std::string>> save_answers_;
  std::vector<std::vector<FileFilter>> open_filters_;
  std::vector<std::string> save_names_;
  std::optional<WindowSpec> window_;
  PageCallHandler handler_;
  bool ran_ = false;
  std::function<void(const std::string&)> observer_;
};

struct SpeechCall {
  std::string text;
  std::string voice;
  double rate;
};

class FakeEngine : public SpeechEngine {
 public:
  explicit FakeEngine(std::vector<VoiceEntry> voices = {{"v1", "Voice One", "local"}, {"v2", "Voice Two", "local"}})
      : voices_(std::move(voices)) {}
  std::vector<VoiceEntry> get_voices() override { return voices_; }
  std::string generate_play_file(const std::string& text, const std::string& voice_id, double rate_val,
                                 const CancelToken& cancel) override;
  void generate_raw_file(const std::string& text, const std::string& voice_id, double rate_val,
                         const std::string& output_path, const CancelToken& cancel) override;
  std::vector<SpeechCall> calls() const;

 private:
  std::vector<VoiceEntry> voices_;
  mutable std::mutex mutex_;
  std::vector<SpeechCall> calls_;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// A text book of `lines` lines, one sentence each, named "{title} - {author}.txt".
std::filesystem::path write_text_book(const std::filesystem::path& dir, const std::string& title,
                                      const std::string& author, int lines);
// An EPUB with one chapter and `images` PNG images of different sizes, all
// usable as cover candidates.
std::filesystem::path write_epub_with_images(const std::filesystem::path& dir, int images);

// The fake player: plays a file in 0.1 s; the slow one plays until stopped.
std::string fake_player_command();
std::string slow_player_command();

// Polls pred every 10 ms until it holds; false on timeout.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kTimeout);

// An Api over a fresh data directory, a FakeHost and a FakeEngine, with the
// fake player. Destroyed before the host it uses.
struct ApiRig {
  explicit ApiRig(std::filesystem::path data = {}, ExportFunction export_function = {},
                  std::string player_command = fake_player_command());
  // Replaces the Api by a new one over the same data directory, as a restart does.
  void restart();
  ~ApiRig();
  void call(const std::string& method, nlohmann::ordered_json args = nlohmann::ordered_json::array());
  // Calls and waits until every call and worker has finished.
  void call_and_wait(const std::string& method, nlohmann::ordered_json args = nlohmann::ordered_json::array());

  TempDir dir;
  std::filesystem::path data_dir;
  FakeHost host;
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  ExportFunction export_function_;
  std::string player_command_;
  std::unique_ptr<Api> api;
};

}  // namespace owlore::test
