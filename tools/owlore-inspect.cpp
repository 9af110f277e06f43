// owlore-inspect BOOK: prints what the book reader makes of a book file as
// one JSON object, so that real books can be checked by hand and by scripts.
// The reader's own message line, if any, comes first on standard output.
//
// owlore-inspect --speech [--voice ID] BOOK: prints what the speech engine
// hears of it instead: for every utterance of every sentence with words, the
// voice that speaks it (the automatic choice unless --voice names one) and
// the text exactly as that voice's synthesizer receives it, after the book's
// readings, MeCab and any other change. Why a word is said as it is can be
// read off there.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/image/image_header.h"
#include "core/metadata/metadata_parser.h"
#include "core/metadata/readings.h"
#include "core/speech/espeak_engine.h"
#include "core/speech/voice_choice.h"

namespace {

constexpr const char* kUsage = "usage: owlore-inspect BOOK\n       owlore-inspect --speech [--voice ID] BOOK\n";

// Text that is not valid UTF-8 is replaced rather than thrown over: the
// reader cleans what it returns, but a tool for checking books must not
// fail on the book it is checking.
void print(const nlohmann::ordered_json& out) {
  std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
}

nlohmann::ordered_json book_json(const char* path, const owlore::ParsedBook& book) {
  nlohmann::ordered_json out;
  out["title"] = book.title;
  out["author"] = book.author;
  out["covers"] = nlohmann::ordered_json::array();
  for (const owlore::CoverCandidate& cover : book.covers) {
    // Measured from the picture's header or declared size, not drawn.
    const std::optional<std::string> stored = owlore::read_cover_candidate(path, cover);
    const std::optional<owlore::ImageSize> size = stored ? owlore::image_size(*stored) : std::nullopt;
    nlohmann::ordered_json entry;
    entry["file"] = cover.entry;
    entry["bytes"] = cover.length;
    entry["width"] = size ? nlohmann::ordered_json(size->width) : nlohmann::ordered_json(nullptr);
    entry["height"] = size ? nlohmann::ordered_json(size->height) : nlohmann::ordered_json(nullptr);
    out["covers"].push_back(std::move(entry));
  }
  out["chapters"] = nlohmann::ordered_json::array();
  for (const owlore::Chapter& chapter : book.chapters) {
    nlohmann::ordered_json entry = {{"title", chapter.title}, {"sentences", chapter.sentences}};
    if (!chapter.parents.empty()) entry["parents"] = chapter.parents;
    if (!chapter.readings.empty()) {
      auto readings = nlohmann::ordered_json::array();
      for (const owlore::Reading& reading : chapter.readings) {
        readings.push_back({{"sentence", reading.sentence},
                            {"base", chapter.sentences[reading.sentence].substr(reading.offset, reading.length)},
                            {"reading", reading.text}});
      }
      entry["readings"] = std::move(readings);
    }
    out["chapters"].push_back(std::move(entry));
  }
  return out;
}

int print_speech(const owlore::ParsedBook& book, const std::string& voice_id) {
  std::vector<std::string> sentences;
  for (const owlore::Chapter& chapter : book.chapters) {
    sentences.insert(sentences.end(), chapter.sentences.begin(), chapter.sentences.end());
  }
  const std::vector<std::string> speech = owlore::speech_texts(book.chapters);
  owlore::EspeakEngine engine;
  const owlore::BookLanguage language = owlore::book_language(book.language, sentences);
  engine.set_book_language(language);

  nlohmann::ordered_json out;
  out["title"] = book.title;
  out["language"] = language.language;
  out["han"] = language.han;
  out["utterances"] = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const std::string& text = speech.empty() ? sentences[i] : speech[i];
    try {
      for (owlore::EspeakEngine::Utterance& heard : engine.utterances(text, voice_id)) {
        out["utterances"].push_back(
            {{"sentence", i}, {"text", sentences[i]}, {"voice", heard.voice}, {"speech", std::move(heard.text)}});
      }
    } catch (const owlore::SpeechError& e) {
      std::cerr << "owlore-inspect: sentence " << i << ": " << e.what() << "\n";
      return 1;
    }
  }
  print(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool speech = false;
  std::string voice_id;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--speech") == 0) {
      speech = true;
    } else if (std::strcmp(argv[i], "--voice") == 0 && i + 1 < argc) {
      voice_id = argv[++i];
    } else if (!path) {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (!path || (!voice_id.empty() && !speech)) {
    std::cerr << kUsage;
    return 2;
  }
  const owlore::ParsedBook book = owlore::MetadataParser::parse_book(path);
  if (speech) return print_speech(book, voice_id);
  print(book_json(path, book));
  return 0;
}
