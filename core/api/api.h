// Api: the one object that owns the state of a run and answers the page.
//
// The host hands every page call to dispatch(), which looks the method up in
// one table and runs it on a detached thread of its own, so that a handler
// that waits or shows a modal dialog never blocks the window or another call.
// Handlers and the workers they start (restart workers, the export worker)
// and the player's callbacks all act on the fields below; each field says
// what guards it. No guard is ever held while the page is called, while a
// thread waits, or across a call into the player.
//
// Failures: a failure that escapes a handler ends that call only; the page
// never hears of it. The constructor throws std::filesystem::filesystem_error
// when the data directory cannot be created.
//
// Lifetime: destroying the Api refuses new calls, waits for the calls and
// workers still running, and stops playback. run_app never destroys its Api:
// closing the window ends the program without waiting for any worker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api/data_file.h"
#include "core/api/guarded.h"
#include "core/api/export_job.h"
#include "core/api/host.h"
#include "core/audio/audio_player.h"
#include "core/metadata/chapter.h"
#include "core/metadata/metadata_parser.h"

namespace owlore {

class SpeechEngine;
class TaskTracker;

// The settings record used when no usable settings.json exists.
extern const nlohmann::ordered_json DEFAULT_SETTINGS;

// The open book's export-side facts, as one value.
struct BookMeta {
  std::string title;
  std::string author;
  std::optional<std::string> cover_bytes;  // the export cover; absent until the export dialog opens
  std::vector<CoverCandidate> epub_images;  // cover candidates, best first; empty for a text book
  int cover_idx = 0;                       // candidate last shown in the export dialog
};

// One open book. Book loading builds a new one and swaps it in whole, so that
// a reader sees either the old book or the new one. Everything but the export
// cover is fixed once the book is built; the cover belongs to this book only,
// so a cover chosen for one book can never end up on the next.
struct Book {
  std::vector<Chapter> chapters;
  std::vector<std::string> sentences;
  // The sentences as the speech engine takes them, with the book's readings
  // (speech_texts); empty when the book gives none.
  std::vector<std::string> speech;
  const std::vector<std::string>& spoken() const { return speech.empty() ? sentences : speech; }
  std::string current_file_path;
  std::string title;
  std::string author;
  std::vector<CoverCandidate> epub_images;  // read only when shown or used (candidate_picture)

  // The picture of candidate i: read from the book and drawn if it is an
  // SVG. Absent when it cannot be read or drawn.
  std::optional<std::string> candidate_picture(std::size_t i) const;

  struct Cover {
    std::optional<std::string> bytes;
    int idx = 0;
  };
  // Guards the export cover; also serialises the export dialog's cover
  // operations, which may run image processing while they hold it.
  mutable Guarded<Cover> cover;
};

class Api {
 public:
  // player_command replaces the platform's audio player command (tests use a
  // fake one); export_function replaces the player's export.
  Api(std::shared_ptr<SpeechEngine> engine, std::string app_name, std::string app_version,
      std::filesystem::path data_dir, Host& host, std::optional<std::string> player_command = std::nullopt,
      ExportFunction export_function = {});
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // Runs the page-callable method `method` with the positional arguments
  // `args` (a JSON array) on a new detached thread and returns at once. An
  // unknown method or a wrong number of arguments is ignored. Any thread.
  void dispatch(const std::string& method, const nlohmann::ordered_json& args);

  // The names of the page-callable methods, sorted: what the host publishes
  // to the page. Any thread.
  static std::vector<std::string> page_methods();

  // Blocks until no page call or worker of this Api runs. Any thread but
  // those of the Api itself.
  void wait_idle();

  // Page-callable methods. They run on the calling thread; dispatch() is how
  // the page reaches them.
  void init_app();
  void open_file_dialog();
  void open_manual();
  void toggle_play(std::optional<long long> idx);
  void skip(long long n);
  // Moves the position to sentence idx (clamped to the book) as skip moves
  // it by a count: playing on from there if playing, else marking it only.
  void go_to_sentence(long long idx);
  void on_settings_open();
  void on_settings_close(bool saved);
  void save_settings_dict(const nlohmann::ordered_json& new_settings);
  void preview_voice(const std::string& voice_id, double rate_val);
  void stop_preview();
  void prepare_export_dialog();
  void change_export_cover(long long direction);
  void select_external_cover();
  void regenerate_cover_preview(const std::string& t, const std::string& a);
  void start_mp3_export(const std::string& title, const std::string& author);
  // Stops the running export, if any; it leaves nothing behind.
  void cancel_export();

  // True while an export worker runs.
  bool export_running() const;
  // Cancels the running export and waits at most timeout for it to have
  // cleaned up; true when no export runs any more.
  bool stop_export_and_wait(std::chrono::milliseconds timeout);

  // Reads the book at path and makes it the open book; used by init_app and
  // open_file_dialog. resume: start at the position saved in the history.
  void load_book(const std::string& path, bool resume = false);

  // Whole-value snapshots of the open book's state.
  std::shared_ptr<const Book> book() const;
  std::vector<Chapter> chapters() const { return book()->chapters; }
  std::vector<std::string> sentences() const { return book()->sentences; }
  std::string current_file_path() const { return book()->current_file_path; }
  BookMeta current_meta() const;

  // The JSON store: the content of the file at path, or default_value when
  // it is missing or unusable (not JSON, not UTF-8, not an object).
  static nlohmann::ordered_json _load_json(const std::filesystem::path& path,
                                           const nlohmann::ordered_json& default_value);
  // The same, and whether the file was missing, usable or there but unusable.
  static std::pair<nlohmann::ordered_json, DataFileState> _load_json_file(const std::filesystem::path& path,
                                                                           const nlohmann::ordered_json& default_value);
  // Rewrites the file at path through a temporary file beside it, so that a
  // failed save leaves the previous content whole. False when it failed.
  static bool _save_json(const std::filesystem::path& path, const nlohmann::ordered_json& data);

  AudioPlayer player;
  const std::string app_name;
  const std::string app_version;
  const std::filesystem::path data_dir;
  const std::filesystem::path settings_file;
  const std::filesystem::path history_file;
  std::atomic<int> current_idx{0};
  std::atomic<bool> is_skip_busy{false};
  std::atomic<bool> was_playing_before_settings{false};
  // Each guard also covers the saves of its file, so two saves never interleave.
  Guarded<nlohmann::ordered_json> settings;
  Guarded<nlohmann::ordered_json> history;

  // Called, on any thread, whenever playback starts or stops and when a
  // book has been loaded. Set it before the page can call; it must return
  // at once.
  void set_state_listener(std::function<void()> listener) { state_listener_ = std::move(listener); }

  // The main window's state as the settings remember it; the default size
  // when they hold none that is usable.
  WindowState window_state() const;
  // Remembers the window's state in the settings and saves them when it
  // changed. Any thread.
  void remember_window_state(const WindowState& state);

 private:
  // Saves through the file's keeper; call under the guard of its value and
  // hand the notice to _tell_user once the guard is released.
  SaveNotice _save_settings(const nlohmann::ordered_json& data) { return settings_file_.save(data); }
  SaveNotice _save_history(const nlohmann::ordered_json& data) { return history_file_.save(data); }
  // Tells the user of a file kept aside, and of the first failed save of the run.
  void _tell_user(const SaveNotice& notice);

 private:
  void _start_play(int start_idx);
  void _delayed_restart(int idx);
  void _move_to(long long target);
  void on_prog(const std::shared_ptr<const Book>& playing, int idx);
  void on_fin();
  void _export_worker(std::string path, std::string title, std::string author, CancelToken cancel);
  void _export_ended();
  void _on_sound_failure(const SoundFailure& failure);
  void _notify_state() {
    if (state_listener_) state_listener_();
  }

  // Shows a message through the host. While the page's splash still shows,
  // the calling thread waits until it has gone, so that no message appears
  // over it.
  void _show_message(const Message& message);

  // The voice and speed in force, with the default of a missing or unusable key.
  std::pair<std::string, double> _voice_and_rate();
  void _set_book(std::shared_ptr<const Book> book);
  // Sets the export cover of book and tells the page.
  void _show_cover(const Book& book, std::string bytes, int position, int count);
  // Runs fn on a detached thread counted by the tracker; false when refused.
  bool _spawn(std::function<void()> fn);

  DataFile settings_file_;  // guarded with settings
  DataFile history_file_;   // guarded with history
  std::atomic<bool> save_failure_shown_{false};

  Host& host_;
  ExportFunction export_function_;
  mutable std::mutex export_mutex_;
  std::condition_variable export_ended_;
  std::optional<CancelToken> running_export_;  // guarded by export_mutex_
  std::function<void()> state_listener_;  // set before any page call, then only read
  std::shared_ptr<TaskTracker> tracker_;
  mutable std::mutex book_mutex_;
  std::shared_ptr<const Book> book_;  // guarded by book_mutex_; never null
  // When the page last started up (init_app), on the steady clock.
  std::atomic<std::chrono::steady_clock::rep> page_started_{0};
};

}  // namespace owlore
