// The scripts that the native side has the page evaluate.
//
// Every script is one call of a page function with literal arguments, the
// voice selection statement, or an alert. JSON payloads are
// written as pure ASCII (every other character as a \u escape, a pair of them
// beyond U+FFFF), so no character of a book can end a string literal or the
// script early. Nothing but the values these builders take ever enters a
// script. Pure functions, callable from any thread; they never throw for
// text that is not UTF-8 (the offending bytes become U+FFFD).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/metadata/book.h"
#include "core/speech/speech_engine.h"

namespace owlore::script {

// A JSON value as pure ASCII text.
std::string json_ascii(const nlohmann::ordered_json& value);

std::string apply_all_settings(const nlohmann::ordered_json& settings);
std::string update_voice_list(const std::vector<VoiceEntry>& voices);
// The statement that selects voice_id in the settings dialog's voice list.
std::string select_voice(const std::string& voice_id);
// The book's payload: its title and sentences, and dir: "rtl" for a book
// laid out right to left, else "ltr". "lang" is the book's language where
// it is known (declared, or Japanese by its letters); "langs" lists runs of
// sentences in another language, as [first sentence, language] in order,
// each lasting until the next, "" going back to the book's: the language
// the automatic voice reads them in, for the page's line breaking and a
// screen reader. "ruby" lists the book's readings of its words as
// [sentence, offset, length, reading], offset and length counted in UTF-16
// code units of the sentence as the page's script counts them. Each of the
// three is left out when it has nothing to say. Its "chapters" lists each chapter as {"title", "start"}: the
// title as the chapter marks show it and the index of its first sentence in
// sentences, which holds the chapters' sentences one after another. A
// chapter that the table of contents nests also has "parents" (the titles
// of the entries above it, outermost first) and "label" (its title without
// them).
//
// A long book goes as several scripts, each quick for the page to read, so
// that it keeps painting while the book arrives: calls of
// receiveSentences([...]) with the sentences in order, part_bytes of script
// each, then renderBook with "sentence_count" in place of "sentences". A
// book that fits in one part is one renderBook call with its sentences.
inline constexpr std::size_t kBookPartBytes = 256 * 1024;
std::vector<std::string> render_book(const Book& book, int start_idx, std::size_t part_bytes = kBookPartBytes);
std::string set_play_state(bool playing);
std::string highlight_sentence(int idx);
std::string set_preview_state_off();
// The sleep timer as the control bar shows it: kind "off", "chapter_end" or
// "timed", the whole seconds of play time left (rounded up; 0 unless
// timed), and whether they are counting down now.
std::string set_sleep_timer(const std::string& kind, long long seconds_left, bool counting);
std::string open_export_dialog(const std::string& title, const std::string& author, const std::string& cover_src,
                               int image_count);
// position: 1-based position of the candidate shown, 0 when the cover is none.
std::string update_export_preview(const std::string& cover_src, int position, int count);
std::string show_export_progress(bool shown);
// time_left: the estimate as shown ("About 12 min left"); empty when there is none yet.
std::string update_export_progress(int percent, const std::string& time_left = {});

// The three fixed messages of the page bridge.
enum class Alert { failed_to_read_document, failed_to_load_image, export_complete };
// The text of a fixed message, e.g. "Export Complete!".
std::string alert_text(Alert message);
std::string alert(Alert message);
// The page's built-in alert with any text; single quotes where the text
// allows them, as in alert('Export Complete!').
std::string alert(std::string_view text);

// Standard Base64 (RFC 4648) with padding and no line breaks.
std::string base64_encode(std::string_view bytes);
// "data:image/jpeg;base64," and the Base64 text of the bytes, whatever format they hold.
std::string cover_data_url(std::string_view bytes);

}  // namespace owlore::script
