// Playback control: the reader's actions turned into player operations, and
// the player's reports turned into the position, the history and the page's
// highlight and play state.
#include "core/api/playback.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>
#include <utility>

#include "core/api/api_context.h"
#include "core/api/book_session.h"
#include "core/api/chapter_steps.h"
#include "core/api/script.h"
#include "core/api/store.h"
#include "core/api/task_tracker.h"
#include "core/base/text.h"
#include "core/metadata/sentences.h"
#include "core/system/i18n.h"

namespace owlore {

namespace {

constexpr auto jump_pause = std::chrono::milliseconds(200);
constexpr auto restart_delay = std::chrono::milliseconds(300);

// What the user reads when the player cannot play: what went wrong, and what
// to install or check.
Message no_sound_message(const SoundFailure& failure) {
  Message message;
  message.text = _("OwLore cannot play sound.");
#ifdef __APPLE__
  message.detail = format_text(failure.started ? _("The audio player \"%s\" stopped with an error. Check that a sound "
                                                   "output device is connected and selected.")
                                               : _("The audio player \"%s\" could not be started. Check that a sound "
                                                   "output device is connected and selected."),
                               failure.command.c_str());
#else
  if (!failure.started) {
    message.detail = format_text(_("No audio player was found (\"%s\" is missing). Install one: pw-play comes with "
                                   "the package pipewire-bin, paplay with pulseaudio-utils, aplay with alsa-utils."),
                                 failure.command.c_str());
  } else {
    message.detail = format_text(_("The audio player \"%s\" stopped with an error: there is no sound device or no "
                                   "sound server. Install and start a sound server (the packages pipewire-pulse and "
                                   "wireplumber, or pulseaudio), check that a sound device is connected, and press "
                                   "Play again."),
                                 failure.command.c_str());
  }
#endif
  return message;
}

}  // namespace

Playback::Playback(std::shared_ptr<SpeechEngine> engine, std::string player_command, ApiContext& context,
                   Store& store, BookSession& books)
    : context_(context), store_(store), books_(books), player_(std::move(engine), std::move(player_command)) {}

void Playback::pause_for_new_book() {
  if (player_.is_playing()) {
    player_.stop();
    context_.evaluate(script::set_play_state(false));
  }
}

void Playback::_start_play(int start_idx) {
  context_.evaluate(script::set_play_state(true));
  const auto playing = books_.book();
  const auto [voice, rate] = store_.voice_and_rate();
  const auto& tracker = context_.tracker();
  SequenceCallbacks callbacks;
  callbacks.on_prog = guarded_callback(tracker, [this, playing](int idx) { on_prog(playing, idx); });
  callbacks.on_fin = guarded_callback(tracker, [this] { on_fin(); });
  callbacks.on_sound_failure =
      guarded_callback(tracker, [this](const SoundFailure& failure) { _on_sound_failure(failure); });
  callbacks.on_stop_point = guarded_callback(tracker, [this] { _on_sleep_stop(); });
  const auto at = static_cast<std::size_t>(std::max(start_idx, 0));
  // Named rather than bound: a lambda below compares with the choice.
  const auto started_with = sleep_timer_.with([&](const SleepTimer& timer) {
    return std::pair{timer.stop_point(*playing, at, SteadyClock::now()), timer.choices()};
  });
  const auto& stop_point = started_with.first;
  const auto& choice = started_with.second;
  // The sequence reads the book's own sentence list: shared, not copied.
  player_.start_sequence(playing, start_idx, voice, rate, std::move(callbacks), stop_point);
  // The countdown runs from the moment the sequence does; a sequence that
  // has already ended (an empty book) leaves it held.
  const bool playing_now = player_.is_playing();
  const auto [timed, chosen_meanwhile] = sleep_timer_.with([&](SleepTimer& timer) {
    if (playing_now) timer.started(SteadyClock::now());
    return std::pair{timer.kind() == SleepTimer::Kind::timed, timer.choices() != choice};
  });
  // A timer set while the sequence was being started applies to it too.
  if (chosen_meanwhile) {
    player_.set_stop_point(sleep_timer_.with(
        [&](const SleepTimer& timer) { return timer.stop_point(*playing, at, SteadyClock::now()); }));
  }
  if (timed) _show_sleep_timer();
  context_.notify_state();
}

void Playback::set_sleep_timer(SleepTimer::Kind kind, long long minutes) {
  if (kind == SleepTimer::Kind::timed && (minutes < 1 || minutes > 24 * 60)) return;
  const bool playing = player_.is_playing();
  const auto open = books_.book();
  const auto at = static_cast<std::size_t>(std::max(current_idx_.load(), 0));
  const auto stop_point = sleep_timer_.with([&](SleepTimer& timer) {
    const auto now = SteadyClock::now();
    switch (kind) {
      case SleepTimer::Kind::off:
        timer.set_off();
        break;
      case SleepTimer::Kind::chapter_end:
        timer.set_chapter_end();
        break;
      case SleepTimer::Kind::timed:
        timer.set_timed(minutes * sleep_minute_, playing, now);
        break;
    }
    return timer.stop_point(*open, at, now);
  });
  // The sequence under way, if any, ends there; one that starts later asks
  // the timer itself.
  if (playing) player_.set_stop_point(stop_point);
  _show_sleep_timer();
}

void Playback::_on_sleep_stop() {
  sleep_timer_.with([](SleepTimer& timer) { timer.set_off(); });
  _show_sleep_timer();
}

void Playback::_show_sleep_timer() {
  const auto [kind, left, counting] = sleep_timer_.with([](const SleepTimer& timer) {
    return std::tuple{timer.kind(), timer.left(SteadyClock::now()), timer.counting()};
  });
  const char* name = kind == SleepTimer::Kind::timed         ? "timed"
                     : kind == SleepTimer::Kind::chapter_end ? "chapter_end"
                                                             : "off";
  // Rounded up, so that a fresh 15-minute timer reads 15:00.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
  context_.evaluate(script::set_sleep_timer(name, seconds, counting));
}

void Playback::on_prog(const std::shared_ptr<const Book>& playing, int idx) {
  // A sequence of a book that is no longer open must not move the position
  // of the new one.
  if (books_.book() != playing) return;
  // A paragraph break is heard as a pause; the highlight and the saved
  // place stay on the sentence before it.
  if (idx < 0 || static_cast<std::size_t>(idx) >= playing->sentences.size() ||
      !has_words(playing->sentences[static_cast<std::size_t>(idx)])) {
    return;
  }
  current_idx_ = idx;
  store_.record_position(playing->current_file_path, idx);
  context_.evaluate(script::highlight_sentence(idx));
}

void Playback::on_fin() {
  const bool timed = sleep_timer_.with([](SleepTimer& timer) {
    timer.stopped(SteadyClock::now());
    return timer.kind() == SleepTimer::Kind::timed;
  });
  context_.evaluate(script::set_play_state(false));
  if (timed) _show_sleep_timer();
  context_.notify_state();
}

void Playback::_on_sound_failure(const SoundFailure& failure) { context_.show_message(no_sound_message(failure)); }

void Playback::toggle_play(std::optional<long long> idx) {
  const auto open = books_.book();
  const auto count = static_cast<long long>(open->sentences.size());
  long long start = idx ? *idx : current_idx_.load();
  if (start >= count || start < 0) start = 0;
  // A click on a paragraph break, or Play there, means the words after it.
  start = static_cast<long long>(sentence_with_words_at(open->sentences, static_cast<std::size_t>(start)));
  if (idx) idx = start;

  if (!player_.is_playing()) {
    _start_play(static_cast<int>(start));
    return;
  }
  player_.stop();
  context_.evaluate(script::set_play_state(false));
  context_.notify_state();
  if (idx && *idx != current_idx_.load()) {
    std::this_thread::sleep_for(jump_pause);
    _start_play(static_cast<int>(start));
  }
}

void Playback::skip(long long n) {
  const auto open = books_.book();
  const auto count = static_cast<long long>(open->sentences.size());
  if (count == 0) return _move_to(0);
  // Previous and Next step over paragraph breaks to the sentences with words.
  const auto from = static_cast<std::size_t>(std::clamp<long long>(current_idx_.load(), 0, count - 1));
  const std::size_t landed = step_over_sentences_with_words(open->sentences, from, n);
  _move_to(static_cast<long long>(sentence_with_words_at(open->sentences, landed)));
}

void Playback::go_to_sentence(long long idx) {
  const auto open = books_.book();
  const auto count = static_cast<long long>(open->sentences.size());
  if (count == 0) return _move_to(0);
  // A chapter that opens with a paragraph break is entered at its first words.
  const auto at = static_cast<std::size_t>(std::clamp<long long>(idx, 0, count - 1));
  _move_to(static_cast<long long>(sentence_with_words_at(open->sentences, at)));
}

void Playback::skip_chapter(long long n) {
  const auto open = books_.book();
  const auto count = static_cast<long long>(open->sentences.size());
  if (count == 0) return;
  const auto from = static_cast<std::size_t>(std::clamp<long long>(current_idx_.load(), 0, count - 1));
  if (const auto target = chapter_step(*open, from, n)) _move_to(static_cast<long long>(*target));
}

void Playback::_move_to(long long target) {
  if (is_skip_busy_.exchange(true)) return;
  try {
    const auto count = static_cast<long long>(books_.book()->sentences.size());
    target = std::max(std::min(target, count - 1), 0LL);
    const int new_idx = static_cast<int>(target);

    if (player_.is_playing()) {
      player_.stop();
      // The restart worker clears the flag once it has restarted playback.
      if (context_.spawn([this, new_idx] { _delayed_restart(new_idx); })) return;
    } else {
      current_idx_ = new_idx;
      context_.evaluate(script::highlight_sentence(new_idx));
    }
  } catch (...) {
    is_skip_busy_ = false;
    throw;
  }
  is_skip_busy_ = false;
}

void Playback::_delayed_restart(int idx) {
  struct ClearSkipBusy {
    std::atomic<bool>& flag;
    ~ClearSkipBusy() { flag = false; }
  } clear{is_skip_busy_};
  std::this_thread::sleep_for(restart_delay);
  context_.evaluate(script::highlight_sentence(idx));
  current_idx_ = idx;
  _start_play(idx);
}

void Playback::on_settings_open() {
  const bool playing = player_.is_playing();
  was_playing_before_settings_ = playing;
  if (playing) {
    player_.stop();
    context_.evaluate(script::set_play_state(false));
    context_.notify_state();
  }
}

void Playback::on_settings_close(bool /*saved*/) {
  player_.stop_preview();
  if (was_playing_before_settings_.exchange(false)) {
    const int idx = current_idx_.load();
    context_.spawn([this, idx] { _delayed_restart(idx); });
  }
}

void Playback::preview_voice(const std::string& voice_id, double rate_val) {
  const auto open = books_.book();
  const int idx = current_idx_.load();
  // TRANSLATORS: What the voice preview speaks when no book is open.
  std::string text = _("Voice preview.");
  if (idx >= 0 && static_cast<std::size_t>(idx) < open->sentences.size()) text = open->spoken()[idx];
  player_.play_preview(
      std::move(text), voice_id, rate_val,
      guarded_callback(context_.tracker(), [this] { context_.evaluate(script::set_preview_state_off()); }),
      guarded_callback(context_.tracker(), [this](const SoundFailure& failure) { _on_sound_failure(failure); }));
}

void Playback::stop_preview() { player_.stop_preview(); }

}  // namespace owlore
