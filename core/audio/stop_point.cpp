#include "core/audio/stop_point.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace owlore {

namespace {

using Seconds = std::chrono::duration<double>;

// Closes a libsndfile handle on every way out.
struct SoundFile {
  SNDFILE* file = nullptr;
  SF_INFO info{};
  SoundFile(const std::string& path, int mode) { file = sf_open(path.c_str(), mode, &info); }
  ~SoundFile() {
    if (file) sf_close(file);
  }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;
};

}  // namespace

double Fade::gain_at(Seconds t) const {
  if (length.count() <= 0.0) return t < silent_at ? 1.0 : 0.0;
  const double x = std::clamp((silent_at - t) / length, 0.0, 1.0);
  return x * x;
}

SentencePlan plan_sentence(const StopPoint& stop, int index, SteadyClock::time_point now,
                           std::optional<Seconds> length) {
  SentencePlan plan;
  if ((stop.after_sentence && index > *stop.after_sentence) || (stop.at && now >= *stop.at)) {
    plan.stop_before = true;
    return plan;
  }
  plan.last = stop.after_sentence && index >= *stop.after_sentence;
  if (!length || length->count() <= 0.0) return plan;

  const Seconds d = *length;
  const Seconds fade_length = kFadeOutLength;
  // How far the timed fade has come at the sentence's start: 1 before it
  // has begun, falling to 0 at the stop time.
  double level = 1.0;
  if (stop.at) {
    const Seconds left = *stop.at - now;
    level = std::min(1.0, left / fade_length);
    // The stop time falls within this sentence: it is heard to its end.
    if (d >= left) plan.last = true;
    if (!plan.last && left - d < fade_length) plan.fade = Fade{left, fade_length};
  }
  if (plan.last) {
    // The last sentence fades to silence at its own end, starting from the
    // level the fade has reached, so the sound never jumps at its start.
    const Seconds ramp = level >= 1.0 ? std::min(fade_length, d) : d / level;
    plan.fade = Fade{d, ramp};
  }
  return plan;
}

std::optional<Seconds> play_file_length(const std::string& path) {
  SoundFile sound(path, SFM_READ);
  if (!sound.file || sound.info.samplerate <= 0) return std::nullopt;
  return Seconds(static_cast<double>(sound.info.frames) / sound.info.samplerate);
}

bool apply_fade(const std::string& path, const Fade& fade) {
  SoundFile sound(path, SFM_RDWR);
  if (!sound.file || sound.info.samplerate <= 0 || sound.info.channels <= 0) return false;
  const auto channels = static_cast<std::size_t>(sound.info.channels);
  const auto frames = static_cast<std::size_t>(sound.info.frames);
  // A sentence's play file is at most a few megabytes.
  std::vector<std::int16_t> samples(frames * channels);
  if (sf_readf_short(sound.file, samples.data(), static_cast<sf_count_t>(frames)) !=
      static_cast<sf_count_t>(frames)) {
    return false;
  }
  const double rate = sound.info.samplerate;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const double gain = fade.gain_at(Seconds(static_cast<double>(frame) / rate));
    if (gain >= 1.0) continue;
    for (std::size_t c = 0; c < channels; ++c) {
      std::int16_t& sample = samples[frame * channels + c];
      sample = static_cast<std::int16_t>(std::lround(sample * gain));
    }
  }
  if (sf_seek(sound.file, 0, SEEK_SET) != 0) return false;
  return sf_writef_short(sound.file, samples.data(), static_cast<sf_count_t>(frames)) ==
         static_cast<sf_count_t>(frames);
}

}  // namespace owlore
