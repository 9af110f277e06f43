// Book loading: start-up, the open dialog, reading a book into the open
// book's state, and the user manual.
#include <cmath>

#include "core/api/api.h"
#include "core/api/script.h"
#include "core/app.h"
#include "core/metadata/metadata_parser.h"
#include "core/metadata/sentences.h"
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
    return it->get<std::string>();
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
    host_.evaluate(script::alert(script::Alert::failed_to_read_document));
    return;
  }

  auto book = std::make_shared<Book>();
  for (const auto& chapter : parsed.chapters) {
    book->sentences.insert(book->sentences.end(), chapter.sentences.begin(), chapter.sentences.end());
  }
  book->chapters = std::move(parsed.chapters);
  book->current_file_path = path;
  book->title = std::move(parsed.title);
  book->author = std::move(parsed.author);
  book->epub_images = std::move(parsed.covers);

  host_.set_title(book->title + " (" + book->author + ") - " + app_name + " v" + app_version);

  // A playback of the previous book is stopped first, as Pause stops it, so
  // that its positions are never recorded under the new book and its
  // highlights never land on the new book's page.
  if (player.is_playing()) {
    player.stop();
    host_.evaluate(script::set_play_state(false));
  }

  const auto sentence_count = static_cast<long long>(book->sentences.size());
  const std::string title = book->title;
  const bool right_to_left = parsed.right_to_left;
  const auto sentences = book->sentences;
  _set_book(std::move(book));

  long long start = history.with([&](nlohmann::ordered_json& h) {
    h["last_opened_file"] = path;
    _save_json(history_file, h);
    if (!resume) return 0LL;
    auto it = h.find(path);
    return it == h.end() ? 0LL : saved_position(*it);
  });
  if (start >= sentence_count) start = 0;
  // A place saved on a paragraph break resumes at the words after it.
  if (sentence_count > 0) {
    start = static_cast<long long>(sentence_with_words_at(sentences, static_cast<std::size_t>(start)));
  }
  current_idx = static_cast<int>(start);
  host_.evaluate(script::render_book(title, sentences, static_cast<int>(start), right_to_left));
}

void Api::open_manual() {
  const auto manual = resource_dir() / "Assets" / "OwLore User Manual.pdf";
  std::error_code ec;
  if (!std::filesystem::exists(manual, ec)) return;
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  try {
    Process::run({opener, manual.string()});
  } catch (const std::exception&) {
    // The viewer is the platform's affair; a failure to start it goes unreported.
  }
}

}  // namespace owlore
