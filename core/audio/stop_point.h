// Where a playback sequence ends of its own accord before the book does, as
// a sleep timer asks: after a given sentence, or with the sentence that is
// being heard at a given time. Either way it ends where a sentence ends, and
// its last seconds fade out rather than break off.
//
// The fade is written into the play file itself before the player gets it:
// the players (afplay, pw-play, paplay, aplay) are separate programs whose
// volume we do not control, but the samples they play are ours.
//
// Pure functions but for the file operations; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace owlore {

using SteadyClock = std::chrono::steady_clock;

struct StopPoint {
  // The sequence ends once this sentence has been heard.
  std::optional<int> after_sentence;
  // The sequence ends with the sentence being heard at this time.
  std::optional<SteadyClock::time_point> at;
};

// How long the sound takes to fade out before a stop point.
inline constexpr std::chrono::seconds kFadeOutLength{6};

// A gain ramp over one play file: full until length before silent_at, then
// falling to silence at silent_at, both counted from the file's start. The
// gain is the square of the linear ramp, which the ear hears as an even fade.
struct Fade {
  std::chrono::duration<double> silent_at{0.0};
  std::chrono::duration<double> length{0.0};

  double gain_at(std::chrono::duration<double> t) const;
  bool operator==(const Fade&) const = default;
};

// What a sequence does with the sentence it is about to play.
struct SentencePlan {
  bool stop_before = false;  // the stop point has passed: end without playing it
  bool last = false;         // play it, then end
  std::optional<Fade> fade;  // to apply to its play file first
};

// The plan for sentence index, about to start at now, whose play file lasts
// length (absent for a blank sentence's pause, or a file whose length is
// unknown: then the stop comes at the first sentence end after the time).
// Before a timed stop the fade runs over the last kFadeOutLength towards the
// stop time and on to the end of the last sentence, without a jump at a
// sentence's start; before a stop after a sentence, over that sentence's
// last kFadeOutLength.
SentencePlan plan_sentence(const StopPoint& stop, int index, SteadyClock::time_point now,
                           std::optional<std::chrono::duration<double>> length);

// How long the play file at path lasts; absent when libsndfile cannot read it.
std::optional<std::chrono::duration<double>> play_file_length(const std::string& path);

// Multiplies the samples of the play file at path by the fade's gain, in
// place. False, leaving the file as it was or as far as it was written, when
// libsndfile cannot read or write it.
bool apply_fade(const std::string& path, const Fade& fade);

}  // namespace owlore
