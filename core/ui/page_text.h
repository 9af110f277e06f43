// The page's words in the user's language. The page is written in English;
// at start-up it receives, with the page itself, one table from each of its
// English texts to the text shown, taken from the same catalogue as the
// native side's messages (core/system/i18n.h), with the language and the
// direction of the controls. The page (text.js) swaps each text of its
// controls for its entry and keeps the English where a text has none.
#pragma once

#include <string>

namespace owlore {

// { "lang": "ja", "dir": "ltr" | "rtl", "text": { ENGLISH: SHOWN, ... } } as
// JSON in pure ASCII with "<" escaped, so that it can stand in a script
// element of the page; "text" holds only the texts that differ from their
// English, and is empty where no translation is in use.
std::string page_text_json();

}  // namespace owlore
