/*
 * Speaks text through a pool of worker processes and gathers the samples they return. Text is
 * first planned into utterances, each with one voice: the requested voice if it is listed,
 * otherwise one chosen for each run of script. Synthesis into memory and into a raw file share one
 * loop that cuts, plans, retries and hands samples to a sink, while the play file is made from a
 * single plan without retries. The voice list and the book's language are shared between calls and
 * guarded by one mutex, which is not held while a worker is called.
 */
#include "core/speech/espeak_engine.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "core/base/text.h"
#include "core/speech/chunked_raw_writer.h"
#include "core/speech/voice_choice.h"
#include "core/speech/wav_reader.h"
#include "core/system/log.h"
#include "core/system/temp_file.h"

namespace owlore {

namespace {

void log_espeak(const std::string& message) { log_line("[DEBUG-Espeak] " + message); }

// Writes the samples as a mono 16-bit WAV file, so one frame is one sample.
void write_wav(const std::filesystem::path& path, const std::vector<int16_t>& samples) {
  SF_INFO info{};
  info.samplerate = synth::kSampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // There is no handle to ask after a failed open; with a null one, libsndfile gives the error of
  // that open.
  if (!f) throw SpeechError("cannot write " + path.string() + ": " + sf_strerror(nullptr));
  const auto frames = static_cast<sf_count_t>(samples.size());
  // The result is kept so that the file is closed before the throw below.
  const bool complete = sf_write_short(f, samples.data(), frames) == frames;
  sf_close(f);
  if (!complete) throw SpeechError("cannot write " + path.string());
}

}  // namespace

EspeakEngine::EspeakEngine(std::chrono::milliseconds retry_delay, std::filesystem::path worker, std::size_t workers)
    : retry_delay_(retry_delay), pool_(std::move(worker), workers) {}

VoiceEntry EspeakEngine::fallback_voice() { return {"jpx/ja", "espeak-ng: Japanese (ja)", "local"}; }

// The listing is asked for once and then served from the cache. A failed or empty listing is not
// cached, so the next call asks again, and callers must cope with an empty result.
std::vector<synth::VoiceInfo> EspeakEngine::voices(const CancelToken& cancel) {
  {
    std::lock_guard lock(mutex_);
    if (!voices_.empty()) return voices_;
  }
  std::vector<synth::VoiceInfo> listed;
  try {
    synth::Request request;
    request.op = synth::Op::voices;
    synth::Response response = pool_.call(request, cancel);
    if (response.ok) listed = std::move(response.voices);
  } catch (const SpeechError&) {
  }
  std::lock_guard lock(mutex_);
  // Another thread may have stored its list while this one waited for the worker; the first list
  // stored stays.
  if (voices_.empty()) voices_ = std::move(listed);
  return voices_;
}

std::vector<VoiceEntry> EspeakEngine::get_voices() {
  const auto listed = voices();
  if (listed.empty()) return {automatic_voice_entry(), fallback_voice()};
  return ordered_voice_list(listed);
}

// Takes effect at the next voice choice. Speech under way may pick it up between runs, since each
// choice copies the language anew.
void EspeakEngine::set_book_language(const BookLanguage& language) {
  std::lock_guard lock(mutex_);
  book_language_ = language;
}

// The choice falls in steps: the requested voice if listed, a voice for the language detected in
// the text with the book's language as a hint, then an English one. The result is empty when there
// is a listing but none of these is found in it.
std::string EspeakEngine::voice_for(const std::string& text, const std::string& voice_id, const CancelToken& cancel) {
  const auto listed = voices(cancel);
  if (!voice_id.empty()) {
    for (const auto& v : listed) {
      if (v.id == voice_id) return voice_id;
    }
  }
  // Copied under the lock, so that language detection runs without holding it.
  BookLanguage book;
  {
    std::lock_guard lock(mutex_);
    book = book_language_;
  }
  // The book's readings are no letters of the text: a Chinese book's
  // pinyin must not make it Latin.
  std::string id = voice_for_language(listed, automatic_language(without_readings(text), book));
  if (id.empty()) id = voice_for_language(listed, "en");
  // Without a listing, espeak-ng's own default voice.
  if (id.empty() && listed.empty()) id = voice_id.empty() ? "en" : voice_id;
  // With an empty listing nothing can be checked, so a requested id is passed on as it is and "en"
  // stands in for no request.
  return id;
}

// Decides which voice speaks which part of the chunk, in text order. An installed voice takes the
// chunk whole, whatever scripts it mixes. Otherwise each run gets its own voice: runs that come
// out as ja, en, en make two utterances, the second holding both English runs.
std::vector<EspeakEngine::Utterance> EspeakEngine::plan(std::string_view chunk, const std::string& voice_id,
                                                        const CancelToken& cancel) {
  const auto listed = voices(cancel);
  const bool installed = !voice_id.empty() && std::any_of(listed.begin(), listed.end(),
                                                          [&](const synth::VoiceInfo& v) { return v.id == voice_id; });
  if (installed) return {{voice_id, std::string(chunk)}};
  std::vector<Utterance> planned;
  for (const std::string_view run : script_runs(chunk)) {
    std::string voice = voice_for(std::string(run), voice_id, cancel);
    // The runs follow each other: neighbours with one voice are one utterance.
    if (!planned.empty() && planned.back().voice == voice) {
      planned.back().text.append(run);
    } else {
      planned.push_back({std::move(voice), std::string(run)});
    }
  }
  return planned;
}

// Passes the samples of each utterance to sink in text order. An utterance that fails twice is
// logged and left out, so a normal return does not mean that all the text was spoken. The sink
// gets a mutable reference and may move the samples away.
void EspeakEngine::speak_chunks(const std::string& text, const std::string& voice_id, double rate_val,
                                const CancelToken& cancel,
                                const std::function<void(std::vector<int16_t>& samples)>& sink) {
  const int wpm = words_per_minute(rate_val);
  // Declared outside the loops, so the notice about a missing voice appears once for the whole
  // text.
  bool fallback_logged = false;
  for (const std::string& whole : split_into_chunks(text)) {
    cancel.throw_if_cancelled();
    if (is_blank(whole)) continue;
    for (const auto& [voice, chunk] : plan(whole, voice_id, cancel)) {
      const std::size_t length = code_point_count(chunk);
      if (!voice_id.empty() && voice != voice_id && !fallback_logged) {
        log_espeak("Voice '" + voice_id + "' is not installed; using the automatic voice.");
        fallback_logged = true;
      }
      for (int attempt = 1; attempt <= 2; ++attempt) {
        log_espeak("Synthesizing chunk length " + std::to_string(length) + " with voice '" + voice + "'...");
        std::string error;
        try {
          synth::Response response = pool_.call({synth::Op::speak, voice, wpm, chunk}, cancel);
          if (response.ok) {
            // Counted before the sink runs, as it may leave the vector empty. Each sample is two
            // bytes: 24000 samples are logged as 48000 bytes.
            const std::size_t count = response.samples.size();
            sink(response.samples);
            log_espeak("Extracted " + std::to_string(count * 2) + " bytes of raw audio.");
            break;
          }
          error = response.error;
        } catch (const Cancelled&) {
          // Rethrown ahead of the handlers below, so that cancelling is not logged as a failure
          // and retried.
          throw;
        } catch (const SpeechError& e) {
          error = e.what();
        } catch (const std::exception& e) {
          // The sink could not take the samples: no second attempt.
          log_espeak(std::string("Unexpected Error: ") + e.what());
          break;
        }
        log_espeak("Synthesis ERROR! " + error);
        if (attempt == 2) {
          log_espeak("EspeakEngine Error (Skipped chunk). Voice '" + voice + "', chunk length " +
                     std::to_string(length) + ".");
          break;
        }
        log_espeak("Retrying chunk (Attempt " + std::to_string(attempt) + ")...");
        if (cancel.wait_for(retry_delay_)) throw Cancelled();
      }
    }
  }
}

// Cuts and plans the text as speak_chunks does, but each utterance carries the text that the
// worker answers with in place of what was sent. There is no retry: the first failure throws.
std::vector<EspeakEngine::Utterance> EspeakEngine::utterances(const std::string& text, const std::string& voice_id,
                                                              const CancelToken& cancel) {
  std::vector<Utterance> heard;
  for (const std::string& chunk : split_into_chunks(text)) {
    if (is_blank(chunk)) continue;
    for (Utterance& utterance : plan(chunk, voice_id, cancel)) {
      const synth::Response response = pool_.call({synth::Op::heard, utterance.voice, 175, utterance.text}, cancel);
      if (!response.ok) throw SpeechError(response.error);
      utterance.text = response.text;
      heard.push_back(std::move(utterance));
    }
  }
  return heard;
}

std::vector<int16_t> EspeakEngine::synthesize(const std::string& text, const std::string& voice_id, double rate_val,
                                              const CancelToken& cancel) {
  std::vector<int16_t> samples;
  speak_chunks(text, voice_id, rate_val, cancel, [&](std::vector<int16_t>& chunk) {
    // Most texts are one chunk: taken as it came, not copied.
    if (samples.empty()) {
      samples = std::move(chunk);
    } else {
      samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
  });
  // A cancel that comes during the last utterance is caught here, so a cancelled call does not
  // return samples.
  cancel.throw_if_cancelled();
  return samples;
}

void EspeakEngine::generate_raw_file(const std::string& text, const std::string& voice_id, double rate_val,
                                     const std::string& output_path, const CancelToken& cancel) {
  std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
  if (!out) throw SpeechError("cannot open " + output_path + " for writing");
  speak_chunks(text, voice_id, rate_val, cancel, [&](std::vector<int16_t>& samples) {
    std::string bytes;
    append_le16(bytes, samples.data(), samples.size());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    // The type matters: speak_chunks would take a SpeechError for failed synthesis and speak the
    // utterance again, while this one is logged without a second attempt.
    if (!out) throw std::runtime_error("cannot write " + output_path);
  });
}

// Unlike speak_chunks, this plans the whole text as one piece and throws at the first failed
// utterance, so a play file does not come out with parts missing.
std::string EspeakEngine::generate_play_file(const std::string& text, const std::string& voice_id, double rate_val,
                                             const CancelToken& cancel) {
  std::vector<int16_t> samples;
  bool fallback_logged = false;
  for (const auto& [voice, run] : plan(text, voice_id, cancel)) {
    if (!voice_id.empty() && voice != voice_id && !fallback_logged) {
      log_espeak("Voice '" + voice_id + "' is not installed; using the automatic voice.");
      fallback_logged = true;
    }
    synth::Response response = pool_.call({synth::Op::speak, voice, words_per_minute(rate_val), run}, cancel);
    if (!response.ok) throw SpeechError(response.error);
    if (samples.empty()) {
      samples = std::move(response.samples);
    } else {
      samples.insert(samples.end(), response.samples.begin(), response.samples.end());
    }
  }
  // The file is created only after all utterances have succeeded, so a failed synthesis has
  // nothing to remove.
  std::filesystem::path path;
  try {
    path = make_temp_file(".wav");
  } catch (const std::system_error& e) {
    throw SpeechError(e.what());
  }
  // Guards the file while write_wav may still throw; release() then passes it to the caller.
  TempFile file(path);
  write_wav(path, samples);
  return file.release().string();
}

}  // namespace owlore
