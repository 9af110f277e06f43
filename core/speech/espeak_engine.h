// EspeakEngine: the speech engine of the Linux build, over libespeak-ng and
// libflite.
//
// Speech is synthesized in-process by a small pool of worker processes
// (SynthPool), each holding its own synthesizer: no process is started per
// call and no sound device or server is touched. Calls may come from any
// thread and run in parallel, one per worker. Play files are 24 kHz WAV
// files; raw output and synthesize() give 24 kHz samples.
//
// The voice with the empty id is the automatic voice: each run of one script
// in the text is spoken in the language its script says, the book's language
// deciding for Latin script (core/speech/voice_choice.h), so "UTF-8 変換"
// is two utterances, an English and a Japanese one.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/speech/speech_engine.h"
#include "core/speech/synth_pool.h"

namespace owlore {

class EspeakEngine : public SpeechEngine {
 public:
  static constexpr std::chrono::milliseconds kRetryDelay = std::chrono::seconds(1);

  // worker: the synthesis program (tests pass a broken one); workers: the
  // pool's size, 0 for one per core and one more.
  explicit EspeakEngine(std::chrono::milliseconds retry_delay = kRetryDelay,
                        std::filesystem::path worker = SynthPool::default_worker(), std::size_t workers = 0);

  // The automatic voice, then the Japanese voices, then the rest by name;
  // espeak-ng's voices are "espeak-ng: {language} ({code})" with the voice
  // file name as id, flite's "flite: {name} ({description})" with the id
  // "flite/{name}". The automatic voice and espeak-ng's Japanese voice when
  // the voices cannot be listed.
  std::vector<VoiceEntry> get_voices() override;
  // A new ".wav" temporary file. A cancel ends the synthesis under way at
  // once, as it does for the other two.
  std::string generate_play_file(const std::string& text, const std::string& voice_id, double rate_val,
                                 const CancelToken& cancel = {}) override;
  void generate_raw_file(const std::string& text, const std::string& voice_id, double rate_val,
                         const std::string& output_path, const CancelToken& cancel = {}) override;
  std::vector<int16_t> synthesize(const std::string& text, const std::string& voice_id, double rate_val,
                                  const CancelToken& cancel = {}) override;
  void set_book_language(const BookLanguage& language) override;

  // The entry that stands in for espeak-ng's voices when they cannot be listed.
  static VoiceEntry fallback_voice();

  // The voice that speaks text with voice_id: voice_id itself when it is
  // installed, else the automatic choice for the text and the book's
  // language. Empty when there are no voices at all. Throws Cancelled when
  // cancel is cancelled while the voices are being listed.
  std::string voice_for(const std::string& text, const std::string& voice_id, const CancelToken& cancel = {});

  // What speaking text with voice_id hands the synthesizers, one entry per
  // utterance as synthesize() sends them (none for blank chunks): the voice and
  // the text exactly as that voice's synthesizer receives it, after the
  // book's readings, MeCab and any other change. Throws SpeechError when a
  // worker cannot answer, Cancelled once cancel is cancelled.
  struct Utterance {
    std::string voice;
    std::string text;
  };
  std::vector<Utterance> utterances(const std::string& text, const std::string& voice_id,
                                    const CancelToken& cancel = {});

 private:
  // The listing of the workers, asked until it succeeds.
  std::vector<synth::VoiceInfo> voices(const CancelToken& cancel = {});
  // The utterances of one chunk, their text as the book gives it: the chunk
  // with voice_id when it is installed; else, for the automatic voice, its
  // script runs (script_runs), neighbours that the same voice speaks
  // joined, each with the voice of its language.
  std::vector<Utterance> plan(std::string_view chunk, const std::string& voice_id, const CancelToken& cancel);
  // Speaks text utterance by utterance, handing each one's samples to sink,
  // which may take them.
  void speak_chunks(const std::string& text, const std::string& voice_id, double rate_val, const CancelToken& cancel,
                    const std::function<void(std::vector<int16_t>& samples)>& sink);

  std::chrono::milliseconds retry_delay_;
  SynthPool pool_;
  std::mutex mutex_;
  std::vector<synth::VoiceInfo> voices_;  // guarded by mutex_; empty until listed
  BookLanguage book_language_;            // guarded by mutex_
};

}  // namespace owlore
