/*
 * Builds the JavaScript text that the native side hands to the page; nothing is evaluated here.
 * Text and JSON values are turned into literals by json_ascii, and call then wraps the finished
 * arguments in a function call, while numbers and flags go in as plain text. render_book joins
 * what the helpers above it work out about languages and readings with the chapter marks. It can
 * return several scripts, which must be evaluated in the order returned, because the closing
 * renderBook call relies on the sentences sent before it. The Base64 functions carry image bytes
 * as text.
 */
#include "core/api/script.h"

#include "core/base/text.h"
#include "core/speech/voice_choice.h"
#include "core/system/i18n.h"

namespace owlore::script {

namespace {

// Inserts args verbatim, so callers must pass finished literals, already escaped and separated by
// commas.
std::string call(std::string_view function, std::string_view args) {
  std::string out(function);
  out += '(';
  out += args;
  out += ')';
  return out;
}

// Length of UTF-8 text in UTF-16 code units: one per code point, two beyond U+FFFF (a four-byte sequence).
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes (binary 10xxxxxx) add nothing, so each sequence is counted at its first
    // byte. "é" (C3 A9) gives 1; F0 9F 98 80 gives 1 for its lead byte and 1 more below, 2 in all.
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

// "lang" and "langs" of the book's payload (script.h).
void add_languages(nlohmann::ordered_json& payload, const Book& book) {
  const BookLanguage language = book_language(book.language, book.sentences);
  if (!language.language.empty()) payload["lang"] = language.language;
  // What the automatic voice reads Latin text in: the book's own language, or its stand-in when none is known.
  const std::string own = automatic_language("", language);
  auto runs = nlohmann::ordered_json::array();
  // Empty stands for the book's own language, so sentences in it at the start of the book open no
  // run. With own "en" and sentences read as en, ja, ja, en, the result is [[1,"ja"],[3,""]].
  std::string current;
  for (std::size_t i = 0; i < book.sentences.size(); ++i) {
    std::string spoken = automatic_language(book.sentences[i], language);
    if (spoken == own) spoken.clear();
    if (spoken == current) continue;
    runs.push_back({i, spoken});
    current = std::move(spoken);
  }
  if (!runs.empty()) payload["langs"] = std::move(runs);
}

// "ruby" of the book's payload, read back from the speech texts that carry the readings.
void add_ruby(nlohmann::ordered_json& payload, const Book& book) {
  // Speech texts are matched to sentences by index, so with unequal counts a reading could land on
  // the wrong sentence; the book then gets no ruby at all.
  if (book.speech.size() != book.sentences.size()) return;
  auto ruby = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < book.speech.size(); ++i) {
    if (book.speech[i].find(kAnnotationAnchor) == std::string::npos) continue;
    std::size_t offset = 0;
    // The offset grows by plain runs and by bases, but not by readings, which are no part of the
    // displayed sentence. This relies on the callbacks coming in text order. A run of 2 units, a
    // base of 2, a run of 1 and a base of 1 give offset 2 length 2, then offset 5 length 1.
    for_each_annotation(
        book.speech[i], [&](std::string_view run) { offset += utf16_length(run); },
        [&](std::string_view base, std::string_view reading) {
          const std::size_t length = utf16_length(base);
          ruby.push_back({i, offset, length, reading});
          offset += length;
        });
  }
  if (!ruby.empty()) payload["ruby"] = std::move(ruby);
}

}  // namespace

std::string json_ascii(const nlohmann::ordered_json& value) {
  // Indent -1 keeps the text on one line, and true asks for ASCII output. The library's default
  // error handler would throw on invalid UTF-8 instead of replacing it.
  return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string apply_all_settings(const nlohmann::ordered_json& settings) {
  return call("applyAllSettings", json_ascii(settings));
}

std::string update_voice_list(const std::vector<VoiceEntry>& voices) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& voice : voices) {
    list.push_back({{"id", voice.id}, {"name", voice.name}, {"type", voice.type}});
  }
  return call("updateVoiceList", json_ascii(list));
}

std::string select_voice(const std::string& voice_id) {
  return "document.getElementById('voice-select').value = " + json_ascii(voice_id);
}

std::vector<std::string> render_book(const Book& book, int start_idx, std::size_t part_bytes) {
  const std::vector<std::string>& sentences = book.sentences;
  std::vector<std::string> encoded;
  encoded.reserve(sentences.size());
  std::size_t total = 0;
  for (const std::string& sentence : sentences) {
    encoded.push_back(json_ascii(sentence));
    total += encoded.back().size() + 1;
  }
  const bool in_parts = total > part_bytes;
  std::vector<std::string> scripts;
  if (in_parts) {
    std::string part;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      part += part.empty() ? "receiveSentences([" : ",";
      part += encoded[i];
      // A part closes after the sentence that brings it to part_bytes, so it may run over the
      // limit, but no sentence is split. With a limit of 30 and three literals of 10 characters,
      // the 18-character opening plus one makes 28, the second makes 39 and closes the part, and
      // the third goes alone.
      if (part.size() >= part_bytes || i + 1 == encoded.size()) {
        scripts.push_back(std::move(part) + "])");
        // A moved-from string has no guaranteed content, and the empty test above decides whether
        // a new call is opened.
        part.clear();
      }
    }
  }
  encoded = {};  // a long book's text is megabytes

  nlohmann::ordered_json payload;
  payload["title"] = book.title;
  if (!in_parts) payload["sentences"] = sentences;
  payload["start_idx"] = start_idx;
  payload["dir"] = book.right_to_left ? "rtl" : "ltr";
  add_languages(payload, book);
  add_ruby(payload, book);
  auto marks = nlohmann::ordered_json::array();
  for (const Book::ChapterRun& chapter : book.chapters) {
    // Chapters are numbered from 1 in book order, since marks holds those already built; parents
    // below are passed 0 instead.
    nlohmann::ordered_json mark = {{"title", chapter_mark_title(chapter.title, marks.size() + 1)},
                                   {"start", chapter.first}};
    if (!chapter.parents.empty()) {
      // The panel shows a nested chapter under its parents by its own title.
      auto parents = nlohmann::ordered_json::array();
      std::string prefix;
      for (const std::string& parent : chapter.parents) {
        parents.push_back(chapter_mark_title(parent, 0));
        // The separator follows the last parent too, so cutting the prefix leaves just the
        // chapter's own title.
        prefix += parents.back().get<std::string>() + std::string(kTitleSeparator);
      }
      const std::string& title = mark["title"].get_ref<const std::string&>();
      // A title that does not begin with its parents is kept whole. title refers into mark, whose
      // entries may move when a key is added; the right side is evaluated first, so it is read
      // before that.
      mark["label"] = title.starts_with(prefix) ? title.substr(prefix.size()) : title;
      mark["parents"] = std::move(parents);
    }
    marks.push_back(std::move(mark));
  }
  payload["chapters"] = std::move(marks);
  if (in_parts) payload["sentence_count"] = sentences.size();
  scripts.push_back(call("renderBook", json_ascii(payload)));
  return scripts;
}

std::string set_play_state(bool playing) { return playing ? "setPlayState(true)" : "setPlayState(false)"; }

std::string highlight_sentence(int idx) { return call("highlightSentence", std::to_string(idx)); }

std::string set_preview_state_off() { return "setPreviewState(false)"; }

std::string set_sleep_timer(const std::string& kind, long long seconds_left, bool counting) {
  nlohmann::ordered_json payload;
  payload["kind"] = kind;
  payload["seconds_left"] = seconds_left;
  payload["counting"] = counting;
  return call("setSleepTimer", json_ascii(payload));
}

std::string open_export_dialog(const std::string& title, const std::string& author, const std::string& cover_src,
                               int image_count) {
  nlohmann::ordered_json payload;
  payload["title"] = title;
  payload["author"] = author;
  payload["cover_src"] = cover_src;
  payload["has_images"] = image_count > 0;
  payload["image_count"] = image_count;
  payload["image_idx"] = 0;
  return call("openExportDialog", json_ascii(payload));
}

std::string update_export_preview(const std::string& cover_src, int position, int count) {
  // A data URL holds only letters, digits and "+/=:;,", none of which needs
  // escaping in a quoted literal; json_ascii keeps that true for any input.
  return call("updateExportPreview",
              json_ascii(cover_src) + ", " + std::to_string(position) + ", " + std::to_string(count));
}

std::string show_export_progress(bool shown) {
  return shown ? "showExportProgress(true)" : "showExportProgress(false)";
}

std::string update_export_progress(int percent, const std::string& time_left) {
  // Without an estimate the second argument is left out, not passed as an empty string.
  if (time_left.empty()) return call("updateExportProgress", std::to_string(percent));
  return call("updateExportProgress", std::to_string(percent) + ", " + json_ascii(time_left));
}

std::string alert_text(Alert message) {
  switch (message) {
    case Alert::failed_to_read_document:
      return _("Failed to read document.");
    case Alert::failed_to_load_image:
      return _("Failed to load image");
    case Alert::export_complete:
      return _("Export Complete!");
  }
  return {};
}

std::string alert(Alert message) { return alert(alert_text(message)); }

std::string alert(std::string_view text) {
  std::string literal = json_ascii(std::string(text));
  // JSON escapes a double quote but not a single one, so a text holding
  // neither reads the same between single quotes.
  const std::string_view inner(literal.data() + 1, literal.size() - 2);
  // The literal has its two outer quotes even for empty text, so the subtraction above cannot
  // wrap. Done becomes 'Done', while It's stays in double quotes.
  if (inner.find_first_of("'\"") == std::string_view::npos) literal.front() = literal.back() = '\'';
  return call("alert", literal);
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte from 0x80 up would otherwise be negative and
    // spill ones over its neighbours. "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and gives
    // "TWFu".
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One or two bytes are left over, padded with zero bits and filled up with "=": "M" gives
  // "TQ==", "Ma" gives "TWE=".
  if (rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += rest == 2 ? alphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string cover_data_url(std::string_view bytes) { return "data:image/jpeg;base64," + base64_encode(bytes); }

}  // namespace owlore::script
