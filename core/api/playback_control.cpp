// Playback control: the reader's actions turned into player operations, and
// the player's reports turned into the position, the history and the page's
// highlight and play state.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/api/api.h"
#include "core/api/script.h"
#include "core/api/task_tracker.h"

namespace owlore {

namespace {

constexpr auto jump_pause = std::chrono::milliseconds(200);
constexpr auto restart_delay = std::chrono::milliseconds(300);

}  // namespace

void Api::_start_play(int start_idx) {
  host_.evaluate(script::set_play_state(true));
  const auto playing = book();
  const auto [voice, rate] = _voice_and_rate();
  SequenceCallbacks callbacks;
  callbacks.on_prog = guarded_callback(tracker_, [this, playing](int idx) { on_prog(playing, idx); });
  callbacks.on_fin = guarded_callback(tracker_, [this] { on_fin(); });
  player.start_sequence(playing->sentences, start_idx, voice, rate, std::move(callbacks));
}

void Api::on_prog(const std::shared_ptr<const Book>& playing, int idx) {
  // A sequence of a book that is no longer open must not move the position
  // of the new one.
  if (book() != playing) return;
  current_idx = idx;
  history.with([&](nlohmann::ordered_json& h) {
    h[playing->current_file_path] = idx;
    _save_json(history_file, h);
  });
  host_.evaluate(script::highlight_sentence(idx));
}

void Api::on_fin() { host_.evaluate(script::set_play_state(false)); }

void Api::toggle_play(std::optional<long long> idx) {
  const auto count = static_cast<long long>(book()->sentences.size());
  long long start = idx ? *idx : current_idx.load();
  if (start >= count || start < 0) start = 0;

  if (!player.is_playing()) {
    _start_play(static_cast<int>(start));
    return;
  }
  player.stop();
  host_.evaluate(script::set_play_state(false));
  if (idx && *idx != current_idx.load()) {
    std::this_thread::sleep_for(jump_pause);
    _start_play(static_cast<int>(start));
  }
}

void Api::skip(long long n) {
  const auto count = static_cast<long long>(book()->sentences.size());
  _move_to(current_idx.load() + std::clamp(n, -count - 1, count + 1));
}

void Api::go_to_sentence(long long idx) { _move_to(idx); }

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
  if (idx >= 0 && static_cast<std::size_t>(idx) < open->sentences.size()) text = open->sentences[idx];
  player.play_preview(std::move(text), voice_id, rate_val,
                      guarded_callback(tracker_, [this] { host_.evaluate(script::set_preview_state_off()); }));
}

void Api::stop_preview() { player.stop_preview(); }

}  // namespace owlore
