// The application's own words in the user's language: gettext with the text
// domain "owlore", one catalogue for the native side, the tools and the page.
//
// _("text") translates a message, N_("text") marks one for a table that is
// translated later, NG_("one", "many", n) picks the plural form for n, and
// C_("context", "text") tells apart two messages with the same English. The
// English text is the message id and the fallback: a message without a
// translation, a language without a catalogue, and the C locale all show it
// unchanged. The locale comes from the environment (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG) as gettext reads it; there is no setting of its own.
//
// Any thread may translate once init_translations has run; before it, every
// message is its English.
#pragma once

// GETTEXT_PACKAGE ("owlore") comes from the build; gi18n-lib.h translates in
// that domain whatever domain a library has made the default.
#include <glib/gi18n-lib.h>

#include <cstdarg>
#include <string>

#define NG_(singular, plural, n) g_dngettext(GETTEXT_PACKAGE, singular, plural, n)

namespace owlore {

// Takes the locale from the environment and binds the text domain to the
// catalogues: those beside the executable in a build tree (bin/locale), the
// installed ones otherwise. Called once, first thing in main.
void init_translations();

// The language of the catalogue in use as a BCP 47 tag ("ja", "zh-CN", "ar"),
// "en" when the English is shown: what the page formats its numbers by.
std::string ui_language();

// Whether the language shown is written right to left (Arabic, Hebrew,
// Persian, Urdu...): the window and the page's controls are then mirrored.
bool ui_right_to_left();

// printf into a std::string: for translated formats, whose placeholders the
// catalogue compiler checks against the English.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace owlore
