// core/audio: listening. AudioPlayer (this header) reads a book aloud
// sentence by sentence and plays voice previews. It stands on core/base,
// core/system, core/speech and the Book of core/metadata. Making files of a
// book (the audiobook, the read-along book) is core/export's, with the
// engine alone.
//
// All public operations may be called from any thread. Callbacks run on the
// pipeline's own detached worker threads, which never keep the process alive.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/stop_point.h"
#include "core/metadata/book.h"
#include "core/speech/speech_engine.h"

namespace owlore {

class PlaybackSequence;

// The player could not play a file: it could not be started (started
// false: the command is missing) or it ended with an error, as a player does
// without a sound device or sound server.
struct SoundFailure {
  std::string command;
  bool started = false;
  int exit_code = -1;
};

struct SequenceCallbacks {
  std::function<void(int)> on_prog;  // sentence index, just before it is heard
  std::function<void()> on_fin;      // once, when the sequence ends, unless replaced
  // At the first sound failure, which ends the sequence: it comes before on_fin.
  std::function<void(const SoundFailure&)> on_sound_failure;
  // When the sequence has ended at its stop point: just before on_fin.
  std::function<void()> on_stop_point;
};

class AudioPlayer {
 public:
  // player_command: the command that plays one file given as its only argument.
  AudioPlayer(std::shared_ptr<SpeechEngine> engine, std::string player_command = default_player_command());
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // "afplay" on macOS; elsewhere the first of pw-play, paplay, aplay on PATH.
  static std::string default_player_command();

  // The engine's voices, unchanged.
  std::vector<VoiceEntry> get_voice_list();

  // Stops the current sequence and starts a new one at start_idx (a negative
  // index counts as 0); returns at once. Only if the replaced sequence's
  // on_fin is running at that moment does it wait for it (at most 2 s), so
  // that nothing of the old sequence arrives after the new one started.
  // The sequence shares book, whose sentences it reads; nothing is copied.
  // With a stop point it ends there, at a sentence's end, fading out.
  void start_sequence(std::shared_ptr<const Book> book, int start_idx, std::string voice_id, double rate_val,
                      SequenceCallbacks callbacks, std::optional<StopPoint> stop_point = std::nullopt);
  // Replaces the current sequence's stop point (none: it plays to the end);
  // it applies from the next sentence on.
  void set_stop_point(std::optional<StopPoint> stop_point);
  // Ends the sound at once and deletes the prepared files; does not wait for
  // the sequence's threads, which end on their own within 0.5 s.
  void stop();
  // True from start_sequence until the sequence ends or is stopped.
  bool is_playing() const;

  // Stops the current preview and speaks text (as given) on a thread of its
  // own; on_finish_cb runs there at the end unless a later preview replaced
  // this one. Every failure of a preview is absorbed; a sound failure is
  // also reported to on_sound_failure, before on_finish_cb.
  void play_preview(std::string text, std::string voice_id, double rate_val,
                    std::function<void()> on_finish_cb = {},
                    std::function<void(const SoundFailure&)> on_sound_failure = {});
  void stop_preview();

 private:
  struct State;    // shared with the worker threads, which may outlive a stop
  struct Preview;  // one voice preview: its stop signal and player process

  // The detached workers hold shared pointers only, never the AudioPlayer.
  static void _gen_worker(std::shared_ptr<SpeechEngine> engine, std::shared_ptr<PlaybackSequence> sequence,
                          std::shared_ptr<const Book> book, int start_idx, std::string voice_id,
                          double rate_val);
  static void _cons_worker(std::shared_ptr<State> state, std::shared_ptr<PlaybackSequence> sequence,
                           std::string player_command, SequenceCallbacks callbacks);
  static void _preview(std::shared_ptr<State> state, std::shared_ptr<Preview> preview,
                       std::shared_ptr<SpeechEngine> engine, std::string player_command, std::string text,
                       std::string voice_id, double rate_val, std::function<void()> on_finish_cb,
                       std::function<void(const SoundFailure&)> on_sound_failure);

  std::shared_ptr<SpeechEngine> engine_;
  std::string player_command_;
  std::shared_ptr<State> state_;
};

}  // namespace owlore
