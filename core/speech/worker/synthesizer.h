// The synthesizers of one worker process: libespeak-ng and libflite, both of
// which keep global state, so a process holds at most one Synthesizer and
// calls it from one thread. espeak-ng runs in retrieval mode: samples come
// back through a callback and no sound device or server is ever opened.
// Every utterance starts from the state espeak-ng had once its voice was
// loaded (espeak_memory.h), so the same text gives the same samples whatever
// was spoken before it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/resample.h"
#include "core/base/synth_protocol.h"

namespace owlore::synth {

class JapaneseReader;

class Synthesizer {
 public:
  // Throws std::runtime_error when espeak-ng cannot start or another
  // Synthesizer exists in this process.
  Synthesizer();
  ~Synthesizer();
  Synthesizer(const Synthesizer&) = delete;
  Synthesizer& operator=(const Synthesizer&) = delete;

  // espeak-ng's voices, then flite's.
  const std::vector<VoiceInfo>& voices() const { return voices_; }

  // text spoken by voice at wpm words per minute, as mono samples at 24000
  // Hz. A Japanese voice first hears the text's kanji turned into kana.
  // Throws std::runtime_error for an unknown voice or a failed synthesis.
  std::vector<std::int16_t> speak(const std::string& voice, int wpm, const std::string& text);

  // Loads what speaking with voice needs (espeak-ng loads one voice at a
  // time; MeCab's dictionary for a Japanese voice), so that speak() finds it
  // ready. Throws std::runtime_error for an unknown espeak-ng voice.
  void prepare(const std::string& voice);

  // Whether every utterance with voice starts afresh, with nothing left
  // behind by the ones before: true for flite and for espeak-ng's voices,
  // but not for mbrola's, nor for any when espeak-ng's state cannot be
  // saved (no memory for its arena).
  bool starts_afresh(const std::string& voice) const;

  // The text that voice actually hears: for a Japanese voice kana, the
  // book's readings (core/metadata/readings.h) where it gives them and
  // MeCab's elsewhere; for any other the text as the book shows it.
  std::string spoken_text(const std::string& voice, const std::string& text);

  // espeak-ng's phoneme transcription of text as the book shows it (no kana
  // reading), language switches shown as "(en)".
  std::string phonemes(const std::string& voice, const std::string& text);

 private:
  struct Flite;
  struct EspeakStates;
  void select_espeak_voice(const std::string& voice);
  // Selects voice and puts espeak-ng back in the state it had just after
  // loading it.
  void start_utterance(const std::string& voice);
  Resampler& resampler_for(int rate);

  std::vector<VoiceInfo> voices_;
  std::string espeak_voice_;  // the one loaded; espeak-ng reloads on every change
  std::unique_ptr<Flite> flite_;
  std::unique_ptr<EspeakStates> espeak_states_;  // absent without espeak-ng's arena
  std::unique_ptr<JapaneseReader> japanese_;  // made at the first Japanese text
  // By input rate; the libraries' own rates are made at start, before any
  // fork, so that every fork finds their filters ready.
  std::map<int, std::unique_ptr<Resampler>> resamplers_;
};

}  // namespace owlore::synth
