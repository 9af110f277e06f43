// Playback: the reader's actions (Play and Pause, a click on a sentence,
// Previous and Next, the settings dialog, voice previews) turned into
// operations on the player, and the player's reports turned into the reading
// position, the saved history and the page's highlight and play state.
//
// It owns the AudioPlayer and the reader's state. Its page-callable
// operations run on page-call threads, its callbacks on the player's
// consumer threads and its restarts on workers of their own; any thread may
// call any member. No guard is held while the page is called, while a thread
// waits, or across a call into the player.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/guarded.h"
#include "core/api/sleep_timer.h"
#include "core/audio/audio_player.h"
#include "core/metadata/book.h"

namespace owlore {

class ApiContext;
class BookSession;
class Store;

class Playback {
 public:
  // player_command: the command that plays one file (tests use a fake one).
  Playback(std::shared_ptr<SpeechEngine> engine, std::string player_command, ApiContext& context, Store& store,
           BookSession& books);
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  void toggle_play(std::optional<long long> idx);
  void skip(long long n);
  // Moves the position to sentence idx (clamped to the book) as skip moves
  // it by a count: playing on from there if playing, else marking it only.
  void go_to_sentence(long long idx);
  // Moves the position by n chapters (the page sends -1 or 1) as skip moves
  // it by sentences, to the first sentence with words of the chapter; see
  // chapter_step. Nothing happens where there is no chapter to go to.
  void skip_chapter(long long n);
  // Sets the sleep timer: off, to stop at the end of the chapter being read,
  // or to stop after `minutes` minutes of play (1 to 1440). The page is told
  // what the control bar shows.
  void set_sleep_timer(SleepTimer::Kind kind, long long minutes = 0);
  void on_settings_open();
  void on_settings_close(bool saved);
  void preview_voice(const std::string& voice_id, double rate_val);
  void stop_preview();

  // A new book is about to replace the open one: a playback of the old book
  // stops as Pause stops it, so that its positions are never recorded under
  // the new book and its highlights never land on the new book's page.
  void pause_for_new_book();
  // Sets the current sentence index (the start of a book just loaded).
  void set_position(int idx) { current_idx_ = idx; }

  // How long a minute of the sleep timer lasts: a minute, but the window
  // tests make it short. Set before the page can call.
  void set_sleep_minute(std::chrono::milliseconds minute) { sleep_minute_ = minute; }

  int current_idx() const { return current_idx_.load(); }
  bool is_skip_busy() const { return is_skip_busy_.load(); }
  bool was_playing_before_settings() const { return was_playing_before_settings_.load(); }
  bool is_playing() const { return player_.is_playing(); }
  AudioPlayer& player() { return player_; }

 private:
  void _start_play(int start_idx);
  void _delayed_restart(int idx);
  void _move_to(long long target);
  void on_prog(const std::shared_ptr<const Book>& playing, int idx);
  void on_fin();
  void _on_sound_failure(const SoundFailure& failure);
  void _on_sleep_stop();
  // Tells the page what the control bar shows of the sleep timer.
  void _show_sleep_timer();

  ApiContext& context_;
  Store& store_;
  BookSession& books_;
  AudioPlayer player_;  // safe for any thread itself
  // The current sentence index: the sentence last reported as starting, the
  // one chosen while paused, or the start of the last load. Atomic.
  std::atomic<int> current_idx_{0};
  // A skip's restart is pending; the test and the setting in skip are one
  // atomic step, so of two skips arriving together only one proceeds.
  std::atomic<bool> is_skip_busy_{false};
  // Playback was running when the settings dialog opened. Atomic.
  std::atomic<bool> was_playing_before_settings_{false};
  // The sleep timer; the stop point it gives is handed to the player outside
  // the guard.
  Guarded<SleepTimer> sleep_timer_;
  std::chrono::milliseconds sleep_minute_{std::chrono::minutes(1)};  // set before any page call
};

}  // namespace owlore
