// owlore-inspect BOOK: prints what the book reader makes of a book file as
// one JSON object, so that real books can be checked by hand and by scripts.
// The reader's own log lines, if any, go to standard error, so that standard
// output is JSON and nothing else.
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

#include <glib.h>
#include <nlohmann/json.hpp>

#include "core/base/byte_lanes.h"
#include "core/base/text.h"
#include "core/image/image_header.h"
#include "core/metadata/metadata_parser.h"
#include "core/metadata/readings.h"
#include "core/speech/espeak_engine.h"
#include "core/speech/voice_choice.h"
#include "core/system/memory.h"
#include "tools/command_line.h"

namespace {

struct Options {
  bool speech = false;
  std::optional<std::string> voice;
};

owlore::cli::Program program(Options& o) {
  return {
      "owlore-inspect",
      {"BOOK", "--speech [--voice ID] BOOK"},
      _("Prints what OwLore's book reader makes of BOOK (EPUB or text) as one JSON object: title, author, cover\n"
        "candidates and the chapters with their sentences. With --speech, what the voice hears instead: for every\n"
        "utterance, its sentence, the voice that speaks it and the text exactly as that voice's synthesizer gets it."),
      {
          {"--speech", "", "", _("print the utterances the voice hears"),
           [&o](const std::string&) { o.speech = true; }},
          {"--voice", "", "ID", _("with --speech: the voice that speaks (default: the automatic voice)"),
           [&o](const std::string& v) { o.voice = v; }},
      },
      _("Exit status:\n"
        "  0  the book was read (a book that cannot be read gives an empty chapter list and a \"problem\")\n"
        "  1  the voice could not say a sentence (--speech)\n"
        "  2  bad usage\n"
        "\n"
        "Example:\n"
        "  owlore-inspect --speech kusamakura.epub\n"),
  };
}

// Text that is not valid UTF-8 is replaced rather than thrown over: the
// reader cleans what it returns, but a tool for checking books must not
// fail on the book it is checking.
std::string dumped(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void print(const nlohmann::ordered_json& out) { std::cout << dumped(out) << std::endl; }

// Text as a JSON string, appended to out, byte for byte as dumped() writes
// it: the escapes JSON requires, everything else as it stands. Text that is
// not valid UTF-8 (which the reader never returns) goes through dumped().
void append_json_text(std::string& out, std::string_view text) {
  const char* end = nullptr;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) {
    out += dumped(nlohmann::ordered_json(std::string(text)));
    return;
  }
  out += '"';
  std::size_t plain = 0;  // text[plain, i) goes in as it stands
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Eight bytes at a time past those that need no escape.
    while (text.size() - i >= 8) {
      const std::uint64_t word = owlore::lanes::load(text.data() + i);
      const std::uint64_t escapes =
          owlore::lanes::below(word, 0x20) | owlore::lanes::equal(word, '"') | owlore::lanes::equal(word, '\\');
      if (escapes != 0) {
        i += owlore::lanes::first(escapes);
        break;
      }
      i += 8;
    }
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      }
    }
  }
  out.append(text, plain, text.size() - plain);
  out += '"';
}

void append_json_texts(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (const std::string& text : texts) {
    if (&text != &texts.front()) out += ',';
    append_json_text(out, text);
  }
  out += ']';
}

// The book as one JSON object, written as it goes: a whole book as a JSON
// tree would hold every sentence twice more.
std::string book_json(const std::string& path, const owlore::ParsedBook& book) {
  nlohmann::ordered_json head;
  head["title"] = book.title;
  head["author"] = book.author;
  head["covers"] = nlohmann::ordered_json::array();
  for (const owlore::CoverCandidate& cover : book.covers) {
    // Measured from the picture's header or declared size, not drawn.
    const std::optional<owlore::ImageSize> size = owlore::measure_cover_candidate(path, cover);
    nlohmann::ordered_json entry;
    entry["file"] = cover.entry;
    entry["bytes"] = cover.length;
    entry["width"] = size ? nlohmann::ordered_json(size->width) : nlohmann::ordered_json(nullptr);
    entry["height"] = size ? nlohmann::ordered_json(size->height) : nlohmann::ordered_json(nullptr);
    head["covers"].push_back(std::move(entry));
  }
  if (book.chapters.empty()) head["problem"] = book.problem;
  head["chapters"] = nlohmann::ordered_json::array();
  std::string out = dumped(head);
  // Room for the chapters, give or take their escapes, and for what the
  // reader's child adds behind the answer.
  std::size_t size = out.size() + 4096;
  for (const owlore::Chapter& chapter : book.chapters) {
    size += 64 + chapter.title.size();
    for (const std::string& sentence : chapter.sentences) size += 8 + sentence.size() + sentence.size() / 16;
  }
  out.reserve(size);
  out.resize(out.size() - 2);  // the chapters' "]}"
  for (const owlore::Chapter& chapter : book.chapters) {
    if (&chapter != &book.chapters.front()) out += ',';
    out += "{\"title\":";
    append_json_text(out, chapter.title);
    out += ",\"sentences\":";
    append_json_texts(out, chapter.sentences);
    if (!chapter.parents.empty()) {
      out += ",\"parents\":";
      append_json_texts(out, chapter.parents);
    }
    if (!chapter.readings.empty()) {
      out += ",\"readings\":[";
      for (const owlore::Reading& reading : chapter.readings) {
        if (&reading != &chapter.readings.front()) out += ',';
        out += "{\"sentence\":" + std::to_string(reading.sentence) + ",\"base\":";
        append_json_text(out, std::string_view(chapter.sentences[reading.sentence]).substr(reading.offset, reading.length));
        out += ",\"reading\":";
        append_json_text(out, reading.text);
        out += '}';
      }
      out += ']';
    }
    out += '}';
  }
  out += "]}\n";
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
      std::cerr << "owlore-inspect: " << owlore::format_text(_("sentence %zu: %s"), i, e.what()) << "\n";
      return 1;
    }
  }
  print(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  owlore::keep_freed_memory();
  owlore::init_translations();
  Options options;
  const owlore::cli::Program usage = program(options);
  std::vector<std::string> positional;
  if (const auto status = owlore::cli::parse(usage, argc, argv, positional)) return *status;
  if (positional.size() != 1) {
    return owlore::cli::usage_error(usage, positional.empty() ? _("no book given") : _("one book at a time"));
  }
  if (options.voice && !options.speech) return owlore::cli::usage_error(usage, _("--voice is for --speech"));
  const std::string& path = positional.front();
  owlore::cli::say_reading(usage, path);
  if (options.speech) return print_speech(owlore::MetadataParser::parse_book(path), options.voice.value_or(""));
  // Made into JSON where the book is read, so that only the JSON comes back.
  const std::string json =
      owlore::MetadataParser::parse_book_into(path, [&](const owlore::ParsedBook& book) { return book_json(path, book); });
  // A book that cannot be read is an empty chapter list, and why; the
  // reason is said on the terminal too.
  if (json.ends_with("\"chapters\":[]}\n")) {
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_object() && parsed.contains("problem") && parsed["problem"].is_string()) {
      std::cerr << "owlore-inspect: " << owlore::visible_controls(path + ": " + parsed["problem"].get<std::string>())
                << "\n";
    }
  }
  std::fwrite(json.data(), 1, json.size(), stdout);
  return 0;
}
