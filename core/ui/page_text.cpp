#include "core/ui/page_text.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/system/i18n.h"

namespace owlore {

namespace {

// Every text of the page's controls, as the page's sources write it: the
// markup's words, titles, labels and alternative texts (page.html), and the
// texts that its modules show (core/ui/*.js, each through tr()). The page
// looks a text up by its English, so an entry must match the page's text
// exactly, surrounding blanks aside.
constexpr std::array kPageTexts = {
    // TRANSLATORS: The tagline under the name on the splash screen.
    N_("Create Audiobooks. Fully Offline."),
    N_("Click the folder icon to open a book."),
    // TRANSLATORS: The name of the control bar, read out by screen readers.
    N_("Player"),
    N_("Sleep Timer"),
    N_("Settings (Ctrl+,)"),
    N_("User Manual (F1)"),
    N_("Chapters"),
    N_("Previous (Left), previous chapter (Ctrl+Left)"),
    N_("Play (Space)"),
    N_("Next (Right), next chapter (Ctrl+Right)"),
    N_("Sleep Timer (T)"),
    N_("Export M4B (Ctrl+E)"),
    N_("Open Book (Ctrl+O)"),
    N_("Settings"),
    N_("Close (Esc)"),
    N_("Close"),
    // TRANSLATORS: The settings dialog's first tab: the voice and the speed.
    N_("Audio"),
    // TRANSLATORS: The settings dialog's second tab: the look of the text.
    N_("Display"),
    N_("Voice"),
    N_("Preview"),
    N_("Stop Preview"),
    // TRANSLATORS: Before the reading speed, as in "Speed: 1.5x".
    N_("Speed:"),
    // TRANSLATORS: After a speed or a line height, as in "Speed: 1.5x" (times as fast, times the font size).
    N_("x"),
    N_("Theme"),
    // TRANSLATORS: Colour themes of the page.
    N_("Light"),
    N_("Sepia"),
    N_("Dark"),
    N_("Black"),
    N_("Font Family"),
    N_("Serif (Classic)"),
    N_("Sans-Serif (Modern)"),
    N_("Monospace (Code)"),
    // TRANSLATORS: Before the font size, as in "Size: 24 px".
    N_("Size:"),
    // TRANSLATORS: Pixels, after a size or a width, as in "Size: 24 px".
    N_("px"),
    N_("Line Height:"),
    N_("Text Width:"),
    N_("Furigana: the book's readings above its words"),
    N_("Cancel (Esc)"),
    N_("Cancel"),
    N_("Save (Enter)"),
    N_("Save"),
    N_("Cover Preview"),
    N_("Cover preview"),
    N_("Previous cover"),
    N_("Next cover"),
    N_("📁 Select Image"),
    // TRANSLATORS: Replaces the cover with one that shows the title and the author as text.
    N_("Reset (Text)"),
    // TRANSLATORS: The export dialog's button, and the export button's title.
    N_("Export"),
    // TRANSLATORS: The export dialog's heading; %s is "M4B" or "Read-along Book". Put it where the language does.
    N_("Export %s"),
    N_("Read-along Book"),
    N_("Title"),
    N_("Author"),
    N_("Format"),
    N_("Audiobook (M4B)"),
    N_("Read-along book (EPUB 3, text highlighted as it is read)"),
    N_("Subtitles beside the audiobook (WebVTT)"),
    N_("Export (Enter)"),
    // TRANSLATORS: The sleep timer's menu: no timer.
    N_("Off"),
    N_("End of chapter"),
    N_("Generating M4B..."),
    N_("Cancelling…"),
};

// The sleep timer's menu offers these numbers of minutes (page.html).
constexpr std::array kSleepMinutes = {15, 30, 45, 60};

}  // namespace

std::string page_text_json() {
  nlohmann::ordered_json text = nlohmann::ordered_json::object();
  const auto add = [&text](const std::string& english, const std::string& shown) {
    if (shown != english) text[english] = shown;
  };
  for (const char* english : kPageTexts) add(english, _(english));
  for (const int minutes : kSleepMinutes) {
    add(std::to_string(minutes) + " minutes",
        format_text(NG_("%d minute", "%d minutes", minutes), minutes));
  }
  const nlohmann::ordered_json page = {
      {"lang", ui_language()}, {"dir", ui_right_to_left() ? "rtl" : "ltr"}, {"text", std::move(text)}};
  // Pure ASCII keeps the page's encoding out of the question, and with "<"
  // escaped no text can end the script element early.
  std::string json = page.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string safe;
  safe.reserve(json.size());
  for (const char c : json) {
    if (c == '<') {
      safe += "\\u003c";
    } else {
      safe += c;
    }
  }
  return safe;
}

}  // namespace owlore
