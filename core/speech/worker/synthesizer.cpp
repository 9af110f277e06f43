#include "core/speech/worker/synthesizer.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <flite/flite.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "core/base/resample.h"
#include "core/base/text.h"
#include "core/speech/worker/espeak_memory.h"
#include "core/speech/worker/japanese_reading.h"

extern "C" {
cst_voice* register_cmu_us_slt(const char* voxdir);
cst_voice* register_cmu_us_awb(const char* voxdir);
cst_voice* register_cmu_us_rms(const char* voxdir);
cst_voice* register_cmu_us_kal16(const char* voxdir);
}

namespace owlore::synth {

namespace {

std::atomic<bool> g_exists{false};

// Where espeak-ng's callback puts the samples of the synthesis under way:
// converted to the output rate as they come, so that the utterance is never
// held at espeak-ng's own rate.
struct Sink {
  Resampler* resampler = nullptr;
  std::vector<std::int16_t>* out = nullptr;  // nullptr: samples are dropped (phonemes)
  std::string error;  // why the synthesis was stopped
};
Sink g_sink;

int on_samples(short* wav, int count, espeak_EVENT*) {
  if (!wav || count <= 0 || !g_sink.out) return 0;
  // No exception may cross espeak-ng's C frames; 1 stops the synthesis.
  try {
    g_sink.resampler->push(wav, static_cast<std::size_t>(count), *g_sink.out);
    return 0;
  } catch (const std::exception& e) {
    g_sink.error = e.what();
    return 1;
  }
}

std::string espeak_message(espeak_ng_STATUS status) {
  char buf[512] = {0};
  espeak_ng_GetStatusCodeMessage(status, buf, sizeof buf);
  return buf;
}

// espeak_VOICE::languages: pairs of a priority byte and a language code,
// ended by a zero priority.
std::string languages_of(const espeak_VOICE* v) {
  std::string out;
  for (const char* p = v->languages; p && *p; p += std::strlen(p + 1) + 2) {
    if (!out.empty()) out += ' ';
    out += p + 1;
  }
  return out;
}

bool is_japanese(const std::string& voice_languages) {
  return voice_languages == "ja" || voice_languages.rfind("ja ", 0) == 0 || voice_languages.rfind("ja-", 0) == 0;
}

constexpr const char* kFlitePrefix = "flite/";
// The rate of the flite voices linked here (cmu_us_*).
constexpr int kFliteSampleRate = 16000;

}  // namespace

struct Synthesizer::Flite {
  std::map<std::string, cst_voice*> voices;  // by id
};

struct Synthesizer::EspeakStates {
  espeak_memory::Snapshot started;  // after the start, before any voice
  espeak_memory::Snapshot voice;    // after loading espeak_voice_ onto started
};

Synthesizer::Synthesizer() : flite_(std::make_unique<Flite>()) {
  if (g_exists.exchange(true)) throw std::runtime_error("one synthesizer per process");
  espeak_memory::Scope espeak_scope;
  espeak_ng_InitializePath(nullptr);
  espeak_ng_ERROR_CONTEXT context = nullptr;
  espeak_ng_STATUS status = espeak_ng_Initialize(&context);
  if (status != ENS_OK) {
    espeak_ng_ClearErrorContext(&context);
    g_exists = false;
    throw std::runtime_error("espeak-ng: " + espeak_message(status));
  }
  // Synchronous retrieval: no audio output mode, so no sound device.
  status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
  if (status != ENS_OK) {
    g_exists = false;
    throw std::runtime_error("espeak-ng: " + espeak_message(status));
  }
  espeak_SetSynthCallback(on_samples);

  for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) {
    const std::string languages = languages_of(*v);
    const std::string main = languages.substr(0, languages.find(' '));
    voices_.push_back({(*v)->identifier, std::string("espeak-ng: ") + (*v)->name + " (" + main + ")", languages});
  }
  if (espeak_memory::available()) espeak_states_.reset(new EspeakStates{espeak_memory::take(), {}});

  flite_init();
  struct FliteVoice {
    const char* name;
    cst_voice* (*reg)(const char*);
    const char* description;
    const char* languages;
  };
  const FliteVoice flite_voices[] = {
      {"awb", register_cmu_us_awb, "English, Scottish, male", "en-gb-scotland en"},
      {"kal16", register_cmu_us_kal16, "English, US, male", "en-us en"},
      {"rms", register_cmu_us_rms, "English, US, male", "en-us en"},
      {"slt", register_cmu_us_slt, "English, US, female", "en-us en"},
  };
  for (const FliteVoice& f : flite_voices) {
    if (cst_voice* voice = f.reg(nullptr)) {
      const std::string id = std::string(kFlitePrefix) + f.name;
      flite_->voices[id] = voice;
      voices_.push_back({id, std::string("flite: ") + f.name + " (" + f.description + ")", f.languages});
    }
  }
  for (const int rate : {espeak_ng_GetSampleRate(), kFliteSampleRate}) {
    resamplers_.emplace(rate, std::make_unique<Resampler>(rate, kSampleRate));
  }
}

Synthesizer::~Synthesizer() {
  if (espeak_states_) {
    espeak_memory::forget_everything();
  } else {
    espeak_ng_Terminate();
  }
  g_exists = false;
}

bool Synthesizer::starts_afresh(const std::string& voice) const {
  // flite builds every utterance anew (its random numbers are seeded anew
  // each time). An mbrola voice keeps a process of its own, which no restore
  // of espeak-ng's memory reaches.
  if (voice.rfind(kFlitePrefix, 0) == 0) return true;
  return espeak_states_ && voice.rfind("mb/", 0) != 0;
}

void Synthesizer::select_espeak_voice(const std::string& voice) {
  espeak_memory::Scope espeak_scope;
  if (voice != espeak_voice_) {
    // Every voice loads onto the state after the start, whichever voice
    // came before it.
    if (espeak_states_) espeak_memory::restore(espeak_states_->started);
    espeak_voice_.clear();
    espeak_ng_STATUS status = espeak_ng_SetVoiceByName(voice.c_str());
    if (status != ENS_OK) status = espeak_ng_SetVoiceByFile(voice.c_str());
    if (status != ENS_OK) throw std::runtime_error("unknown voice " + voice);
    espeak_voice_ = voice;
    if (espeak_states_) espeak_states_->voice = espeak_memory::take();
  }
}

void Synthesizer::start_utterance(const std::string& voice) {
  select_espeak_voice(voice);
  if (espeak_states_) espeak_memory::restore(espeak_states_->voice);
}

Resampler& Synthesizer::resampler_for(int rate) {
  auto it = resamplers_.find(rate);
  if (it == resamplers_.end()) it = resamplers_.emplace(rate, std::make_unique<Resampler>(rate, kSampleRate)).first;
  return *it->second;
}

void Synthesizer::prepare(const std::string& voice) {
  if (voice.rfind(kFlitePrefix, 0) != 0) select_espeak_voice(voice);
  for (const VoiceInfo& v : voices_) {
    if (v.id == voice && is_japanese(v.languages) && !japanese_) japanese_ = std::make_unique<JapaneseReader>();
  }
}

std::string Synthesizer::spoken_text(const std::string& voice, const std::string& text) {
  for (const VoiceInfo& v : voices_) {
    if (v.id != voice) continue;
    if (!is_japanese(v.languages)) break;
    if (!japanese_) japanese_ = std::make_unique<JapaneseReader>();
    return japanese_->to_kana(text);
  }
  // The book's readings are Japanese ones: another voice reads the base.
  return without_readings(text);
}

std::vector<std::int16_t> Synthesizer::speak(const std::string& voice, int wpm, const std::string& text) {
  if (voice.rfind(kFlitePrefix, 0) == 0) {
    const std::string spoken = spoken_text(voice, text);
    const auto it = flite_->voices.find(voice);
    if (it == flite_->voices.end()) throw std::runtime_error("unknown voice " + voice);
    // flite speaks at about 175 words per minute unstretched.
    // Both libraries draw on rand(); the same seed for every call.
    std::srand(1);
    feat_set_float(it->second->features, "duration_stretch", 175.0f / static_cast<float>(std::max(wpm, 1)));
    cst_wave* wave = flite_text_to_wave(spoken.c_str(), it->second);
    if (!wave) throw std::runtime_error("flite could not speak the text");
    std::vector<std::int16_t> samples(wave->samples, wave->samples + wave->num_samples * wave->num_channels);
    const int rate = wave->sample_rate;
    const int channels = wave->num_channels;
    delete_wave(wave);
    return resampler_for(rate).convert(mix_to_mono(std::move(samples), channels));
  }

  const std::string spoken = spoken_text(voice, text);
  start_utterance(voice);
  espeak_memory::Scope espeak_scope;
  std::srand(1);
  espeak_ng_SetParameter(espeakRATE, wpm, 0);
  Resampler& resampler = resampler_for(espeak_ng_GetSampleRate());
  std::vector<std::int16_t> samples;
  // Room for the whole utterance, about 60 ms a character at 175 words a
  // minute, with room to spare: growing the buffer would copy it and touch
  // twice its pages. Pages that are reserved and never written cost nothing.
  samples.reserve(static_cast<std::size_t>(kSampleRate) * (spoken.size() + 16) / 8 * 175 /
                  static_cast<std::size_t>(std::max(wpm, 80)));
  g_sink = {&resampler, &samples, {}};
  espeak_ng_STATUS status =
      espeak_ng_Synthesize(spoken.c_str(), spoken.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
  if (status == ENS_OK) status = espeak_ng_Synchronize();
  const std::string stopped_by = std::move(g_sink.error);
  g_sink = {};
  // Ends the signal whatever happened, so that the next one starts afresh.
  resampler.finish(samples);
  if (!stopped_by.empty()) throw std::runtime_error(stopped_by);
  if (status != ENS_OK) throw std::runtime_error("espeak-ng: " + espeak_message(status));
  return samples;
}

std::string Synthesizer::phonemes(const std::string& voice, const std::string& text) {
  const std::string spoken = without_readings(text);
  start_utterance(voice);
  espeak_memory::Scope espeak_scope;
  char* buf = nullptr;
  std::size_t size = 0;
  FILE* trace = open_memstream(&buf, &size);
  if (!trace) throw std::runtime_error("no memory for the phonemes");
  espeak_SetPhonemeTrace(espeakPHONEMES_SHOW, trace);
  espeak_ng_Synthesize(spoken.c_str(), spoken.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
  espeak_ng_Synchronize();
  espeak_SetPhonemeTrace(0, nullptr);
  std::fclose(trace);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

}  // namespace owlore::synth
