// core/api: the application shell. The Api answers the page; behind it four
// owners hold the state of a run, each in its own file with its state
// private and the guard of every shared field named beside it:
//   Store          settings and reading history, their files and defaults (store.h)
//   BookSession    the open book: start-up, the open dialog, loading, the manual (book_session.h)
//   Playback       the player, the current sentence, skip and settings-pause state (playback.h)
//   ExportSession  the export cover and the running export (export_session.h)
// What they share (the host, the worker threads, messages) is ApiContext.
// Beside them: the page bridge (script.h, host.h), the MPRIS media player
// (mpris.h) and the export's shared rules (export_job.h). Nothing below
// core/api includes anything of it.
//
// Api: the one object that owns the state of a run and answers the page.
//
// The host hands every page call to dispatch(), which looks the method up in
// one table and runs it on a detached thread of its own, so that a handler
// that waits or shows a modal dialog never blocks the window or another call.
// Every other member forwards to the owner that holds what it needs. No guard
// is ever held while the page is called, while a thread waits, or across a
// call into the player.
//
// Failures: a failure that escapes a handler ends that call only; the page
// never hears of it. The constructor throws std::filesystem::filesystem_error
// when the data directory cannot be created.
//
// Lifetime: destroying the Api refuses new calls, waits for the calls and
// workers still running, and stops playback. run_app never destroys its Api:
// closing the window ends the program without waiting for any worker.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api/api_context.h"
#include "core/api/book_session.h"
#include "core/api/export_job.h"
#include "core/api/export_session.h"
#include "core/api/host.h"
#include "core/api/playback.h"
#include "core/api/store.h"
#include "core/metadata/book.h"

namespace owlore {

class SpeechEngine;

// The open book's export-side facts, as one value.
struct BookMeta {
  std::string title;
  std::string author;
  std::optional<std::string> cover_bytes;  // the export cover; absent until the export dialog opens
  std::vector<CoverCandidate> epub_images;  // cover candidates, best first; empty for a text book
  int cover_idx = 0;                       // candidate last shown in the export dialog
};

class Api {
 public:
  // player_command replaces the platform's audio player command (tests use a
  // fake one); export_function replaces export_m4b.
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
  void init_app() { books_.init_app(); }
  void open_file_dialog() { books_.open_file_dialog(); }
  void open_manual() { books_.open_manual(); }
  void toggle_play(std::optional<long long> idx) { playback_.toggle_play(idx); }
  void skip(long long n) { playback_.skip(n); }
  void go_to_sentence(long long idx) { playback_.go_to_sentence(idx); }
  void skip_chapter(long long n) { playback_.skip_chapter(n); }
  void set_sleep_timer(SleepTimer::Kind kind, long long minutes = 0) { playback_.set_sleep_timer(kind, minutes); }
  void on_settings_open() { playback_.on_settings_open(); }
  void on_settings_close(bool saved) { playback_.on_settings_close(saved); }
  void save_settings_dict(const nlohmann::ordered_json& new_settings) { store_.save_settings_dict(new_settings); }
  void preview_voice(const std::string& voice_id, double rate_val) { playback_.preview_voice(voice_id, rate_val); }
  void stop_preview() { playback_.stop_preview(); }
  void prepare_export_dialog() { exports_.prepare_export_dialog(); }
  void change_export_cover(long long direction) { exports_.change_export_cover(direction); }
  void select_external_cover() { exports_.select_external_cover(); }
  void regenerate_cover_preview(const std::string& t, const std::string& a) { exports_.regenerate_cover_preview(t, a); }
  void start_export(ExportRequest choice) { exports_.start_export(std::move(choice)); }
  void cancel_export() { exports_.cancel_export(); }

  bool export_running() const { return exports_.export_running(); }
  bool stop_export_and_wait(std::chrono::milliseconds timeout) { return exports_.stop_export_and_wait(timeout); }

  // Reads the book at path and makes it the open book; used by init_app and
  // open_file_dialog. resume: start at the position saved in the history.
  void load_book(const std::string& path, bool resume = false) { books_.load_book(path, resume); }
  // Opens the book at path as the open dialog does, at its first sentence,
  // on a thread of its own; returns at once. Any thread. A book asked for
  // before the page has started up waits for init_app and opens in place of
  // the last book; of several asked for by then, the last is opened.
  void open_path(const std::string& path) { books_.open_path(path); }

  // Whole-value snapshots of the open book's state.
  std::shared_ptr<const Book> book() const { return books_.book(); }
  std::vector<Chapter> chapters() const { return book()->chapter_records(); }
  std::vector<std::string> sentences() const { return book()->sentences; }
  std::string current_file_path() const { return book()->current_file_path; }
  BookMeta current_meta() const;

  // How long a minute of the sleep timer lasts (the window tests make it
  // short). Set before the page can call.
  void set_sleep_minute(std::chrono::milliseconds minute) { playback_.set_sleep_minute(minute); }

  // The reader's state.
  int current_idx() const { return playback_.current_idx(); }
  bool is_skip_busy() const { return playback_.is_skip_busy(); }
  bool was_playing_before_settings() const { return playback_.was_playing_before_settings(); }
  bool is_playing() const { return playback_.is_playing(); }
  AudioPlayer& player() { return playback_.player(); }

  // The settings and the history, as whole values.
  nlohmann::ordered_json settings() const { return store_.settings(); }
  nlohmann::ordered_json history() const { return store_.history(); }

  // Called, on any thread, whenever playback starts or stops and when a
  // book has been loaded. Set it before the page can call; it must return
  // at once.
  void set_state_listener(std::function<void()> listener) { context_.set_state_listener(std::move(listener)); }

  // The main window's state as the settings remember it; the default size
  // when they hold none that is usable.
  WindowState window_state() const { return store_.window_state(); }
  // Remembers the window's state in the settings and saves them when it
  // changed. Any thread.
  void remember_window_state(const WindowState& state) { store_.remember_window_state(state); }

 private:
  // In order of construction: each owner is made after what it uses (a
  // reference to a later one is only kept, not used, while it is made).
  ApiContext context_;
  Store store_;
  BookSession books_;
  Playback playback_;
  ExportSession exports_;
};

}  // namespace owlore
