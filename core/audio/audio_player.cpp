#include "core/audio/audio_player.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "core/audio/playback_sequence.h"
#include "core/audio/player_slot.h"
#include "core/base/text.h"
#include "core/metadata/sentences.h"
#include "core/system/process.h"
#include "core/system/temp_file.h"

namespace owlore {

struct AudioPlayer::Preview {
  const CancelToken stop = CancelToken::make();  // ends the preview's synthesis and its player
  PlayerSlot player;
};

struct AudioPlayer::State {
  std::atomic<bool> playing{false};
  // Switching to a new sequence or preview, and a worker's test whether its
  // own is still the current one, happen under this mutex. Nothing else is
  // done while it is held: no callback, no wait, no process call.
  std::mutex mutex;
  std::shared_ptr<PlaybackSequence> sequence;  // the current sequence; guarded by mutex
  std::shared_ptr<Preview> preview;            // the current preview; guarded by mutex
};

AudioPlayer::AudioPlayer(std::shared_ptr<SpeechEngine> engine, std::string player_command)
    : engine_(std::move(engine)), player_command_(std::move(player_command)), state_(std::make_shared<State>()) {}

AudioPlayer::~AudioPlayer() {
  // The workers may run on, but nothing they hold may still be heard.
  stop();
  stop_preview();
}

std::string AudioPlayer::default_player_command() {
#ifdef __APPLE__
  return "afplay";
#else
  for (const char* candidate : {"pw-play", "paplay", "aplay"}) {
    if (find_on_path(candidate)) return candidate;
  }
  // Without any of them every sentence passes silently, as a player that
  // cannot be started does.
  return "aplay";
#endif
}

std::vector<VoiceEntry> AudioPlayer::get_voice_list() { return engine_->get_voices(); }

bool AudioPlayer::is_playing() const { return state_->playing; }

void AudioPlayer::start_sequence(std::shared_ptr<const Book> book, int start_idx, std::string voice_id,
                                 double rate_val, SequenceCallbacks callbacks, std::optional<StopPoint> stop_point) {
  auto sequence = std::make_shared<PlaybackSequence>();
  sequence->set_stop_point(std::move(stop_point));
  std::shared_ptr<PlaybackSequence> replaced;
  {
    // Replacing and stopping the old sequence in one switch means that two
    // callers starting at the same time can never leave one sequence running
    // unstopped behind the other.
    std::lock_guard lock(state_->mutex);
    replaced = std::exchange(state_->sequence, sequence);
    state_->playing = true;
  }
  if (replaced) {
    replaced->stop();
    // The old consumer may have found itself current just before the switch;
    // its finish report must not reach the caller after this start.
    replaced->wait_for_finish_report(std::chrono::seconds(2));
  }

  std::thread(_gen_worker, engine_, sequence, std::move(book), start_idx, std::move(voice_id), rate_val)
      .detach();
  std::thread(_cons_worker, state_, sequence, player_command_, std::move(callbacks)).detach();
}

void AudioPlayer::stop() {
  std::shared_ptr<PlaybackSequence> sequence;
  {
    std::lock_guard lock(state_->mutex);
    sequence = state_->sequence;
  }
  if (sequence) sequence->stop();
  std::lock_guard lock(state_->mutex);
  // A sequence started by another caller meanwhile keeps its flag.
  if (state_->sequence == sequence) state_->playing = false;
}

void AudioPlayer::set_stop_point(std::optional<StopPoint> stop_point) {
  std::shared_ptr<PlaybackSequence> sequence;
  {
    std::lock_guard lock(state_->mutex);
    sequence = state_->sequence;
  }
  if (sequence) sequence->set_stop_point(std::move(stop_point));
}

void AudioPlayer::_gen_worker(std::shared_ptr<SpeechEngine> engine, std::shared_ptr<PlaybackSequence> sequence,
                              std::shared_ptr<const Book> book, int start_idx, std::string voice_id,
                              double rate_val) {
  const std::vector<std::string>& sentences = book->sentences;
  // A sentence the book gives readings for is spoken from its speech text.
  const std::vector<std::string>& spoken = book->spoken();
  const auto count = static_cast<int>(sentences.size());
  for (int i = std::max(start_idx, 0); i < count && !sequence->stopped(); ++i) {
    const std::string& sentence = sentences[static_cast<std::size_t>(i)];
    if (!has_words(sentence)) {
      sequence->put({i, std::nullopt});
      continue;
    }
    std::string path;
    try {
      path = engine->generate_play_file(std::string(trim(spoken[static_cast<std::size_t>(i)])), voice_id, rate_val,
                                        sequence->stop_signal());
    } catch (...) {
      continue;  // a sentence that cannot be spoken is skipped silently; after a stop the loop ends
    }
    if (!sequence->put({i, path})) remove_play_file(path);
  }
  if (!sequence->stopped()) sequence->put(QueueItem::end_marker());
}

void AudioPlayer::_cons_worker(std::shared_ptr<State> state, std::shared_ptr<PlaybackSequence> sequence,
                               std::string player_command, SequenceCallbacks callbacks) {
  using namespace std::chrono_literals;
  bool at_stop_point = false;
  while (!sequence->stopped()) {
    std::optional<QueueItem> item = sequence->take();
    if (!item) continue;
    if (item->end) break;
    if (sequence->stopped()) {
      if (item->path) remove_play_file(*item->path);
      break;
    }
    SentencePlan plan;
    if (const std::optional<StopPoint> stop_point = sequence->stop_point()) {
      plan = plan_sentence(*stop_point, item->index, SteadyClock::now(),
                           item->path ? play_file_length(*item->path) : std::nullopt);
      if (plan.stop_before) {
        if (item->path) remove_play_file(*item->path);
        at_stop_point = true;
        break;
      }
      // A file that cannot be faded is played as it is: the stop still
      // comes at its end.
      if (plan.fade && item->path) apply_fade(*item->path, *plan.fade);
    }
    if (callbacks.on_prog) callbacks.on_prog(item->index);
    if (!item->path) {
      // Nine steps of 0.1 s: the counter is still below 0.8 after eight
      // double-precision additions of 0.1.
      for (double waited = 0.0; waited < 0.8 && !sequence->stopped(); waited += 0.1) {
        std::this_thread::sleep_for(100ms);
      }
      if (plan.last && !sequence->stopped()) {
        at_stop_point = true;
        break;
      }
      continue;
    }
    const PlayResult played =
        play_until_stopped(sequence->player(), player_command, *item->path, sequence->stop_signal());
    remove_play_file(*item->path);
    if (played.outcome == PlayResult::Outcome::failed) {
      // A player that fails once fails on every sentence: without a sound
      // device the book would race by unheard. The sequence ends here.
      if (callbacks.on_sound_failure) callbacks.on_sound_failure({player_command, played.started, played.exit_code});
      sequence->stop();
      break;
    }
    if (plan.last && played.outcome == PlayResult::Outcome::played) {
      at_stop_point = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  // Ended at its stop point, the sequence lets go of what it prepared
  // beyond it, as a stop does.
  if (at_stop_point) sequence->stop();

  bool still_current = false;
  {
    std::lock_guard lock(state->mutex);
    still_current = state->sequence == sequence;
    if (still_current) {
      state->playing = false;
      sequence->begin_finish_report();
    }
  }
  if (!still_current) return;
  if (at_stop_point && callbacks.on_stop_point) callbacks.on_stop_point();
  if (callbacks.on_fin) callbacks.on_fin();
  sequence->end_finish_report();
}

void AudioPlayer::play_preview(std::string text, std::string voice_id, double rate_val,
                               std::function<void()> on_finish_cb,
                               std::function<void(const SoundFailure&)> on_sound_failure) {
  auto preview = std::make_shared<Preview>();
  std::shared_ptr<Preview> replaced;
  {
    std::lock_guard lock(state_->mutex);
    replaced = std::exchange(state_->preview, preview);
  }
  if (replaced) {
    replaced->stop.cancel();
    replaced->player.terminate();
  }
  std::thread(_preview, state_, preview, engine_, player_command_, std::move(text), std::move(voice_id), rate_val,
              std::move(on_finish_cb), std::move(on_sound_failure))
      .detach();
}

void AudioPlayer::stop_preview() {
  std::shared_ptr<Preview> preview;
  {
    std::lock_guard lock(state_->mutex);
    preview = state_->preview;
  }
  if (!preview) return;
  preview->stop.cancel();
  preview->player.terminate();
}

void AudioPlayer::_preview(std::shared_ptr<State> state, std::shared_ptr<Preview> preview,
                           std::shared_ptr<SpeechEngine> engine, std::string player_command, std::string text,
                           std::string voice_id, double rate_val, std::function<void()> on_finish_cb,
                           std::function<void(const SoundFailure&)> on_sound_failure) {
  std::optional<SoundFailure> failure;
  try {
    TempFile play_file{std::filesystem::path(engine->generate_play_file(text, voice_id, rate_val, preview->stop))};
    const PlayResult played =
        play_until_stopped(preview->player, player_command, play_file.path().string(), preview->stop);
    if (played.outcome == PlayResult::Outcome::failed) {
      failure = SoundFailure{player_command, played.started, played.exit_code};
    }
  } catch (...) {
    // Every other failure of a preview is ignored; its file is gone with play_file.
  }
  if (failure && on_sound_failure) {
    try {
      on_sound_failure(*failure);
    } catch (...) {
    }
  }
  bool still_current = false;
  {
    std::lock_guard lock(state->mutex);
    still_current = state->preview == preview;
  }
  if (still_current && on_finish_cb) on_finish_cb();
}

}  // namespace owlore
