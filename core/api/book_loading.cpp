// Book loading: start-up, the open dialog, reading a book into the open
// book's state, and the user manual.
#include <cmath>

#include "core/api/api.h"
#include "core/api/script.h"
#include "core/api/stored_path.h"
#include "core/metadata/metadata_parser.h"
#include "core/metadata/readings.h"
#include "core/metadata/sentences.h"
#include "core/speech/voice_choice.h"
#include "core/system/app_dirs.h"
#include "core/system/process.h"

namespace owlore {

namespace {

// A saved position as a sentence index; anything that is not a non-negative
// number (only an edited history file holds one) counts as the start.
long long saved_position(const nlohmann::ordered_json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      return static_cast<long long>(std::min<unsigned long long>(value.get<unsigned long long>(), 1ULL << 62));
    }
    return std::max<long long>(value.get<long long>(), 0);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || d < 0) return 0;
    return d >= 4.0e18 ? (1LL << 62) : static_cast<long long>(d);
  }
  return 0;
}

}  // namespace

void Api::init_app() {
  page_started_ = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto current_settings = settings.get();
  host_.evaluate(script::apply_all_settings(current_settings));
  const auto voices = player.get_voice_list();
  host_.evaluate(script::update_voice_list(voices));

  // The first voice is shown only; the stored setting stays empty until the
  // user saves settings.
  std::string voice;
  if (auto it = current_settings.find("voice"); it != current_settings.end() && it->is_string()) {
    voice = it->get<std::string>();
  }
  if (voice.empty() && !voices.empty()) voice = voices.front().id;
  if (!voice.empty()) host_.evaluate(script::select_voice(voice));

  const auto last = history.with([](const nlohmann::ordered_json& h) -> std::optional<std::string> {
    auto it = h.find("last_opened_file");
    if (it == h.end() || !it->is_string()) return std::nullopt;
    return path_from_store(it->get<std::string>());
  });
  std::error_code ec;
  if (last && !last->empty() && std::filesystem::exists(*last, ec)) load_book(*last, true);
}

void Api::open_file_dialog() {
  const auto paths = host_.open_file_dialog({{"Books", {"*.epub", "*.txt"}}, {"All", {"*.*"}}});
  if (paths.empty() || paths.front().empty()) return;
  load_book(paths.front(), false);
}

void Api::load_book(const std::string& path, bool resume) {
  ParsedBook parsed = MetadataParser::parse_book(path);
  if (parsed.chapters.empty()) {
    _show_message({script::alert_text(script::Alert::failed_to_read_document), parsed.problem});
    return;
  }

  auto book = std::make_shared<Book>();
  for (const auto& chapter : parsed.chapters) {
    book->sentences.insert(book->sentences.end(), chapter.sentences.begin(), chapter.sentences.end());
  }
  book->chapters = std::move(parsed.chapters);
  book->speech = speech_texts(book->chapters);
  book->current_file_path = path;
  book->title = std::move(parsed.title);
  book->author = std::move(parsed.author);
  book->epub_images = std::move(parsed.covers);
  player.engine().set_book_language(book_language(parsed.language, book->sentences));

  host_.set_title(book->title + " (" + book->author + ") - " + app_name + " v" + app_version);

  // A playback of the previous book is stopped first, as Pause stops it, so
  // that its positions are never recorded under the new book and its
  // highlights never land on the new book's page.
  if (player.is_playing()) {
    player.stop();
    host_.evaluate(script::set_play_state(false));
  }

  const auto sentence_count = static_cast<long long>(book->sentences.size());
  // The page is sent this book even if another replaces it meanwhile; shared, not copied, as a
  // long book's text is megabytes.
  const std::shared_ptr<const Book> shown = book;
  const bool right_to_left = parsed.right_to_left;
  _set_book(std::move(book));

  SaveNotice notice;
  long long start = history.with([&](nlohmann::ordered_json& h) {
    const std::string stored = path_for_store(path);
    h["last_opened_file"] = stored;
    notice = _save_history(h);
    if (!resume) return 0LL;
    auto it = h.find(stored);
    return it == h.end() ? 0LL : saved_position(*it);
  });
  _tell_user(notice);
  if (start >= sentence_count) start = 0;
  // A place saved on a paragraph break resumes at the words after it.
  if (sentence_count > 0) {
    start = static_cast<long long>(sentence_with_words_at(shown->sentences, static_cast<std::size_t>(start)));
  }
  current_idx = static_cast<int>(start);
  for (const std::string& script :
       script::render_book(shown->title, shown->sentences, shown->chapters, static_cast<int>(start), right_to_left)) {
    host_.evaluate(script);
  }
  _notify_state();
}

void Api::open_manual() {
  const auto manual = manual_path();
  std::error_code ec;
  if (!std::filesystem::exists(manual, ec)) return;
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  bool shown = false;
  try {
    shown = Process::run({opener, manual.string()}).exit_code == 0;
  } catch (const ProcessError&) {
    // No opener at all: the same as one that finds no viewer.
  }
  // Without a program for PDF documents the manual can still be read: the
  // user is told where it is.
  if (!shown) {
    _show_message({"The user manual cannot be shown.",
                   "No program to open PDF documents was found. The manual is the file \"" + manual.string() +
                       "\"; open it with a PDF viewer.",
                   Message::Kind::info});
  }
}

}  // namespace owlore
