// The page the window shows: one HTML template with its style sheet and script inline, filled by get_html.
//
// This folder holds the page's sources. page.html is the markup; its "@include" lines name the style sheet,
// page.css, and the script modules in the order they run: bridge.js (the native methods the page calls, and
// its start-up), text.js (its words in the user's language, page_text.h), dialogs.js (the focus in dialogs), book_text.js (headings, languages and furigana in the
// text), reading.js (the reading view), chapters.js, sleep_timer.js, settings.js, export.js, keyboard.js,
// and native_calls.js, which publishes the functions the native side calls, the page's half of
// core/api/script.h. The modules share one script, so each starts by saying what it provides and uses. The
// build (cmake/assemble_page.cmake) puts them together into the template, writes it into the build tree as
// core/ui/page.html for the browser tests, and compiles it in as page_template().
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace owlore {

namespace ui {
std::string_view page_template();  // the assembled page, compiled in
}

// How long the page's splash stays on screen after the page has loaded, and
// how long it then takes to fade out. The build writes both numbers into the
// page, reading them from here, so each stays a plain number in braces.
inline constexpr std::chrono::milliseconds kSplashShown{3800};
inline constexpr std::chrono::milliseconds kSplashFade{500};
// How long the splash covers the page in all.
inline constexpr std::chrono::milliseconds kSplashTime = kSplashShown + kSplashFade;

// Fills the four placeholders, in order, without escaping, and puts in the
// page's texts in the user's language (page_text.h).
std::string get_html(const std::string& app_name, const std::string& tagline, const std::string& settings_suffix,
                     const std::string& export_suffix);

}  // namespace owlore
