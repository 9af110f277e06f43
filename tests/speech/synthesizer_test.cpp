// The worker's synthesizer speaks every utterance from the state espeak-ng
// had once its voice was loaded: the samples are those of the utterance
// spoken first by a newly started synthesizer, whatever was spoken before it,
// in whichever voice and at whichever speed.
#include "core/speech/worker/synthesizer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/base/synth_protocol.h"
#include "core/metadata/metadata_parser.h"
#include "core/speech/voice_choice.h"
#include "core/speech/worker/espeak_memory.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;

struct Utterance {
  std::string voice;
  int wpm = 175;
  std::string text;
};

// Every sentence of every book, or with OWLORE_SPEECH_SAMPLE=N (default 100)
// every Nth, each in the espeak-ng voice of its language, at speeds from slow
// to past the 450 words a minute where espeak-ng speeds its speech up with
// libsonic. A Japanese voice meets the English words of a Japanese book and
// switches language within the utterance.
std::vector<Utterance> sentences_of_books(const std::vector<synth::VoiceInfo>& all_voices) {
  std::vector<synth::VoiceInfo> espeak_voices;
  std::copy_if(all_voices.begin(), all_voices.end(), std::back_inserter(espeak_voices),
               [](const synth::VoiceInfo& v) { return v.id.rfind("flite/", 0) != 0; });
  const char* every = std::getenv("OWLORE_SPEECH_SAMPLE");
  const std::size_t step = every && std::atoi(every) > 0 ? static_cast<std::size_t>(std::atoi(every)) : 100;
  const int speeds[] = {175, 120, 260, 600};
  std::vector<Utterance> out;
  std::vector<fs::path> books;
  for (const auto& entry : fs::directory_iterator(OWLORE_BOOKS_DIR)) {
    if (entry.path().extension() == ".epub" || entry.path().extension() == ".txt") books.push_back(entry.path());
  }
  std::sort(books.begin(), books.end());
  for (const fs::path& path : books) {
    ParsedBook book;
    try {
      book = MetadataParser::parse_book(path);
    } catch (const std::exception&) {
      continue;  // the damaged ones
    }
    std::vector<std::string> sentences;
    for (const auto& chapter : book.chapters) sentences.insert(sentences.end(), chapter.sentences.begin(), chapter.sentences.end());
    const BookLanguage language = book_language(book.language, sentences);
    for (std::size_t i = 0; i < sentences.size(); i += step) {
      const std::string voice = voice_for_language(espeak_voices, automatic_language(sentences[i], language));
      out.push_back({voice, speeds[out.size() % std::size(speeds)], sentences[i]});
    }
  }
  return out;
}

std::vector<synth::VoiceInfo> voices_of_a_synthesizer() {
  synth::Synthesizer synthesizer;
  return synthesizer.voices();
}

// Each utterance spoken first by a synthesizer started for its voice alone:
// a process per voice starts one and loads the voice, and a fork of it speaks
// each utterance. None of this process's synthesis is involved.
std::vector<std::vector<std::int16_t>> spoken_first(const std::vector<Utterance>& work) {
  std::map<std::string, std::vector<std::size_t>> by_voice;
  for (std::size_t i = 0; i < work.size(); ++i) by_voice[work[i].voice].push_back(i);
  std::vector<std::vector<std::int16_t>> out(work.size());
  for (const auto& [voice, indices] : by_voice) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      synth::Synthesizer synthesizer;
      synthesizer.prepare(voice);
      for (std::size_t i : indices) {
        const pid_t speaker = ::fork();
        if (speaker == 0) {
          synth::Response r;
          r.ok = true;
          r.samples = synthesizer.speak(voice, work[i].wpm, work[i].text);
          ::_exit(synth::write_response(pipe_fds[1], r) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(speaker, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    for (std::size_t i : indices) {
      auto response = synth::read_response(pipe_fds[0]);
      if (!response) break;
      out[i] = std::move(response->samples);
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << voice;
  }
  return out;
}

TEST(SynthesizerTest, EveryUtteranceSoundsAsIfSpokenFirst) {
  const std::vector<Utterance> work = sentences_of_books(voices_of_a_synthesizer());
  ASSERT_GT(work.size(), 100u);
  const auto reference = spoken_first(work);

  // One synthesizer speaks them all, shuffled, so that every utterance
  // follows others in other voices and at other speeds, and some twice.
  std::vector<std::size_t> order(work.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  order.insert(order.end(), order.begin(), order.begin() + static_cast<std::ptrdiff_t>(order.size() / 4));
  synth::Synthesizer synthesizer;
  std::size_t differ = 0, japanese = 0, fast = 0;
  for (std::size_t i : order) {
    const std::vector<std::int16_t> samples = synthesizer.speak(work[i].voice, work[i].wpm, work[i].text);
    ASSERT_FALSE(reference[i].empty()) << work[i].voice << ": " << work[i].text;
    if (samples != reference[i] && ++differ <= 5) {
      ADD_FAILURE() << work[i].voice << " at " << work[i].wpm << " wpm, " << samples.size() << " samples against "
                    << reference[i].size() << ": " << work[i].text;
    }
    japanese += work[i].voice == "jpx/ja";
    fast += work[i].wpm > 450;
  }
  EXPECT_EQ(differ, 0u) << "of " << order.size();
  EXPECT_GT(japanese, 10u);
  EXPECT_GT(fast, 10u);
}

// A voice's state is put back before each utterance, so the arena that holds
// espeak-ng's allocations does not grow with the utterances, nor with voice
// changes, which load each voice onto the state after the start.
TEST(SynthesizerTest, EspeakNgsMemoryDoesNotGrowWithUtterances) {
  synth::Synthesizer synthesizer;
  ASSERT_TRUE(synth::espeak_memory::available());
  const auto speak_round = [&] {
    for (const char* voice : {"gmw/en-US", "roa/fr", "jpx/ja"}) {
      synthesizer.speak(voice, 600, "It was the best of times, it was the worst of times, 吾輩は猫である.");
    }
  };
  speak_round();
  const std::size_t after_one = synth::espeak_memory::arena_used();
  for (int i = 0; i < 20; ++i) speak_round();
  EXPECT_EQ(synth::espeak_memory::arena_used(), after_one);
}

}  // namespace
}  // namespace owlore
