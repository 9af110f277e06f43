// The automatic voice: which language each sentence is spoken in, and which
// installed voice speaks it. The script of a sentence decides where it can;
// the book's declared language decides for Latin script and narrows the
// scripts that several languages share.
//
// Stateless; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/speech/speech_engine.h"
#include "core/base/synth_protocol.h"

namespace owlore {

// The voice list's first entry, whose id is empty.
VoiceEntry automatic_voice_entry();

// The language code (lower case: "ja", "ko", "ar", "fr", "en") in which text
// is spoken in a book of these languages: kana make it Japanese; Han is
// Japanese in a Japanese book or one whose Han is Japanese, and Chinese
// elsewhere; Hangul Korean; Arabic, Hebrew, Greek, Cyrillic, Devanagari and
// Thai a language of that script, the book's own when it is one of them;
// Latin and anything else the book's language, English when none is known
// and in a Japanese book for words in lower case (capitals alone, as in
// "UTF-8", the Japanese voice spells).
std::string automatic_language(std::string_view text, const BookLanguage& book);
// The same for a book known by its language alone.
std::string automatic_language(std::string_view text, std::string_view book_language);

// A text cut where its script changes, for the automatic voice to speak
// each part in the language of its own script: letters of one script make a
// run (kana and kanji together, as Japanese is written; a base with its
// reading counts as the base's script), and digits, blanks and punctuation
// go with the run before them, or with the first run when they open the
// text. Text without letters is one run. The runs are views into text and
// make it up whole.
std::vector<std::string_view> script_runs(std::string_view text);

// The languages to read a book in: the declared one (dc:language), except
// that a book whose text is Japanese is Japanese whatever its label says;
// and Japanese for its Han characters when kana stand among them, as in a
// Japanese manual whose English outweighs its Japanese, where a heading of
// kanji alone (序文) is Japanese still.
BookLanguage book_language(std::string_view declared, const std::vector<std::string>& sentences);

// The id of the voice that speaks language: English prefers flite's slt;
// otherwise the voice whose main language is exactly language, then one that
// lists it, then one of its primary subtag. Empty when none fits.
std::string voice_for_language(const std::vector<synth::VoiceInfo>& voices, std::string_view language);

// The voice list as shown: the automatic entry, Japanese voices (by language
// code), then the rest by display name.
std::vector<VoiceEntry> ordered_voice_list(const std::vector<synth::VoiceInfo>& voices);

}  // namespace owlore
