// Playback control: the reader's actions turned into player operations, and
// the player's reports turned into the position, the history and the page's
// highlight and play state.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/api/api.h"
#include "core/api/script.h"
#include "core/api/stored_path.h"
#include "core/api/task_tracker.h"
#include "core/metadata/sentences.h"
#include "core/metadata/text.h"

namespace owlore {

namespace {

constexpr auto jump_pause = std::chrono::milliseconds(200);
constexpr auto restart_delay = std::chrono::milliseconds(300);

// What the user reads when the player cannot play: what went wrong, and what
// to install or check.
Message no_sound_message(const SoundFailure& failure) {
  Message message;
  message.text = "OwLore cannot play sound.";
#ifdef __APPLE__
  message.detail = "The audio player \"" + failure.command + "\" " +
                   (failure.started ? "stopped with an error" : "could not be started") +
                   ". Check that a sound output device is connected and selected.";
#else
  if (!failure.started) {
    message.detail = "No audio player was found (\"" + failure.command +
                     "\" is missing). Install one: pw-play comes with the package pipewire-bin, paplay with "
                     "pulseaudio-utils, aplay with alsa-utils.";
  } else {
    message.detail = "The audio player \"" + failure.command +
                     "\" stopped with an error: there is no sound device or no sound server. Install and start "
                     "a sound server (the packages pipewire-pulse and wireplumber, or pulseaudio), check that a "
                     "sound device is connected, and press Play again.";
  }
#endif
  return message;
}

}  // namespace

void Api::_start_play(int start_idx) {
  host_.evaluate(script::set_play_state(true));
  const auto playing = book();
  const auto [voice, rate] = _voice_and_rate();
  SequenceCallbacks callbacks;
  callbacks.on_prog = guarded_callback(tracker_, [this, playing](int idx) { on_prog(playing, idx); });
  callbacks.on_fin = guarded_callback(tracker_, [this] { on_fin(); });
  callbacks.on_sound_failure =
      guarded_callback(tracker_, [this](const SoundFailure& failure) { _on_sound_failure(failure); });
  player.start_sequence(playing->spoken(), start_idx, voice, rate, std::move(callbacks));
  _notify_state();
}

void Api::on_prog(const std::shared_ptr<const Book>& playing, int idx) {
  // A sequence of a book that is no longer open must not move the position
  // of the new one.
  if (book() != playing) return;
  // A paragraph break is heard as a pause; the highlight and the saved
  // place stay on the sentence before it.
  if (idx < 0 || static_cast<std::size_t>(idx) >= playing->sentences.size() ||
      is_blank(playing->sentences[static_cast<std::size_t>(idx)])) {
    return;
  }
  current_idx = idx;
  const SaveNotice notice = history.with([&](nlohmann::ordered_json& h) {
    h[path_for_store(playing->current_file_path)] = idx;
    return _save_history(h);
  });
  _tell_user(notice);
  host_.evaluate(script::highlight_sentence(idx));
}

void Api::on_fin() {
  host_.evaluate(script::set_play_state(false));
  _notify_state();
}

void Api::_on_sound_failure(const SoundFailure& failure) { _show_message(no_sound_message(failure)); }

void Api::toggle_play(std::optional<long long> idx) {
  const auto open = book();
  const auto count = static_cast<long long>(open->sentences.size());
  long long start = idx ? *idx : current_idx.load();
  if (start >= count || start < 0) start = 0;
  // A click on a paragraph break, or Play there, means the words after it.
  start = static_cast<long long>(sentence_with_words_at(open->sentences, static_cast<std::size_t>(start)));
  if (idx) idx = start;

  if (!player.is_playing()) {
    _start_play(static_cast<int>(start));
    return;
  }
  player.stop();
  host_.evaluate(script::set_play_state(false));
  _notify_state();
  if (idx && *idx != current_idx.load()) {
    std::this_thread::sleep_for(jump_pause);
    _start_play(static_cast<int>(start));
  }
}

void Api::skip(long long n) {
  const auto open = book();
  const auto count = static_cast<long long>(open->sentences.size());
  if (count == 0) return _move_to(0);
  // Previous and Next step over paragraph breaks to the sentences with words.
  const auto from = static_cast<std::size_t>(std::clamp<long long>(current_idx.load(), 0, count - 1));
  const std::size_t landed = step_over_sentences_with_words(open->sentences, from, n);
  _move_to(static_cast<long long>(sentence_with_words_at(open->sentences, landed)));
}

void Api::go_to_sentence(long long idx) {
  const auto open = book();
  const auto count = static_cast<long long>(open->sentences.size());
  if (count == 0) return _move_to(0);
  // A chapter that opens with a paragraph break is entered at its first words.
  const auto at = static_cast<std::size_t>(std::clamp<long long>(idx, 0, count - 1));
  _move_to(static_cast<long long>(sentence_with_words_at(open->sentences, at)));
}

void Api::_move_to(long long target) {
  if (is_skip_busy.exchange(true)) return;
  try {
    const auto count = static_cast<long long>(book()->sentences.size());
    target = std::max(std::min(target, count - 1), 0LL);
    const int new_idx = static_cast<int>(target);

    if (player.is_playing()) {
      player.stop();
      // The restart worker clears the flag once it has restarted playback.
      if (_spawn([this, new_idx] { _delayed_restart(new_idx); })) return;
    } else {
      current_idx = new_idx;
      host_.evaluate(script::highlight_sentence(new_idx));
    }
  } catch (...) {
    is_skip_busy = false;
    throw;
  }
  is_skip_busy = false;
}

void Api::_delayed_restart(int idx) {
  struct ClearSkipBusy {
    std::atomic<bool>& flag;
    ~ClearSkipBusy() { flag = false; }
  } clear{is_skip_busy};
  std::this_thread::sleep_for(restart_delay);
  host_.evaluate(script::highlight_sentence(idx));
  current_idx = idx;
  _start_play(idx);
}

void Api::on_settings_open() {
  const bool playing = player.is_playing();
  was_playing_before_settings = playing;
  if (playing) {
    player.stop();
    host_.evaluate(script::set_play_state(false));
    _notify_state();
  }
}

void Api::on_settings_close(bool /*saved*/) {
  player.stop_preview();
  if (was_playing_before_settings.exchange(false)) {
    const int idx = current_idx.load();
    _spawn([this, idx] { _delayed_restart(idx); });
  }
}

void Api::preview_voice(const std::string& voice_id, double rate_val) {
  const auto open = book();
  const int idx = current_idx.load();
  std::string text = "Voice preview.";
  if (idx >= 0 && static_cast<std::size_t>(idx) < open->sentences.size()) text = open->spoken()[idx];
  player.play_preview(
      std::move(text), voice_id, rate_val,
      guarded_callback(tracker_, [this] { host_.evaluate(script::set_preview_state_off()); }),
      guarded_callback(tracker_, [this](const SoundFailure& failure) { _on_sound_failure(failure); }));
}

void Api::stop_preview() { player.stop_preview(); }

}  // namespace owlore
