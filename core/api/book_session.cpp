// Book loading: start-up, the open dialog, reading a book into the open
// book's state, and the user manual.
#include "core/api/book_session.h"

#include <system_error>
#include <utility>

#include "core/api/api_context.h"
#include "core/api/playback.h"
#include "core/api/script.h"
#include "core/api/store.h"
#include "core/image/svg_raster.h"
#include "core/metadata/metadata_parser.h"
#include "core/metadata/sentences.h"
#include "core/speech/speech_engine.h"
#include "core/speech/voice_choice.h"
#include "core/system/app_dirs.h"
#include "core/system/desktop_open.h"
#include "core/system/process.h"
#include "core/system/i18n.h"

namespace owlore {

std::optional<std::string> candidate_picture(const Book& book, std::size_t i) {
  if (i >= book.epub_images.size()) return std::nullopt;
  std::optional<std::string> stored = read_cover_candidate(book.current_file_path, book.epub_images[i]);
  if (!stored) return std::nullopt;
  return cover_picture(std::move(*stored));
}

std::optional<CandidatePicture> first_candidate_picture(const std::filesystem::path& book,
                                                        const std::vector<CoverCandidate>& candidates,
                                                        std::size_t from) {
  for (std::size_t i = from; i < candidates.size(); ++i) {
    std::optional<std::string> stored = read_cover_candidate(book, candidates[i]);
    if (!stored) continue;
    if (std::optional<std::string> picture = cover_picture(std::move(*stored))) return CandidatePicture{i, std::move(*picture)};
  }
  return std::nullopt;
}

BookSession::BookSession(std::shared_ptr<SpeechEngine> engine, std::string app_name, std::string app_version,
                         ApiContext& context, Store& store, Playback& playback)
    : engine_(std::move(engine)),
      app_name_(std::move(app_name)),
      app_version_(std::move(app_version)),
      context_(context),
      store_(store),
      playback_(playback),
      book_(std::make_shared<const Book>()) {}

std::shared_ptr<const Book> BookSession::book() const {
  std::lock_guard lock(mutex_);
  return book_;
}

void BookSession::_set_book(std::shared_ptr<const Book> book) {
  std::lock_guard lock(mutex_);
  book_ = std::move(book);
}

void BookSession::init_app() {
  context_.page_started();
  // A page that starts again (after its web process failed) opens its book
  // anew; a book asked for meanwhile waits for that.
  opening_.with([](Opening& o) { o.page_ready = false; });
  const auto current_settings = store_.settings();
  context_.evaluate(script::apply_all_settings(current_settings));
  const auto voices = playback_.player().get_voice_list();
  context_.evaluate(script::update_voice_list(voices));

  // The first voice is shown only; the stored setting stays empty until the
  // user saves settings.
  std::string voice;
  if (auto it = current_settings.find("voice"); it != current_settings.end() && it->is_string()) {
    voice = it->get<std::string>();
  }
  if (voice.empty() && !voices.empty()) voice = voices.front().id;
  if (!voice.empty()) context_.evaluate(script::select_voice(voice));

  const auto last = store_.last_opened_file();
  // A book named from outside the window opens in place of the last one;
  // one named while a book loads here opens after it, never beside it.
  const auto take_waiting = [this](bool last_call) {
    return opening_.with([&](Opening& o) {
      auto path = std::exchange(o.waiting, std::nullopt);
      if (!path && last_call) o.page_ready = true;
      return path;
    });
  };
  std::error_code ec;
  if (auto named = take_waiting(false)) {
    load_book(*named, false);
  } else if (last && !last->empty() && std::filesystem::exists(*last, ec)) {
    load_book(*last, true);
  }
  while (auto named = take_waiting(true)) load_book(*named, false);
}

void BookSession::open_path(const std::string& path) {
  const bool now = opening_.with([&](Opening& o) {
    if (!o.page_ready) o.waiting = path;
    return o.page_ready;
  });
  if (now) context_.spawn([this, path] { load_book(path, false); });
}

void BookSession::open_file_dialog() {
  const auto paths = context_.host().open_file_dialog({{_("Books"), {"*.epub", "*.txt"}}, {_("All"), {"*.*"}}});
  if (paths.empty() || paths.front().empty()) return;
  load_book(paths.front(), false);
}

void BookSession::load_book(const std::string& path, bool resume) {
  ParsedBook parsed = MetadataParser::parse_book(path);
  if (parsed.chapters.empty()) {
    context_.show_message({script::alert_text(script::Alert::failed_to_read_document), parsed.problem});
    return;
  }

  // The reader's chapters are taken apart into the book's one sentence list;
  // nothing of the text is copied.
  const std::shared_ptr<const Book> book = Book::from_parsed(std::move(parsed), path);
  engine_->set_book_language(book_language(book->language, book->sentences));

  context_.host().set_title(book->title + " (" + book->author + ") - " + app_name_ + " v" + app_version_);

  playback_.pause_for_new_book();

  const auto sentence_count = static_cast<long long>(book->sentences.size());
  // The page is sent this book even if another replaces it meanwhile.
  _set_book(book);

  const Store::SavedPosition saved = store_.open_book(path, resume);
  long long start = saved.sentence;
  // A position saved by an earlier version counts sentences as its rules cut
  // them: it is taken to the sentence that holds the same words today.
  if (saved.rules != kSentenceRules && start > 0) {
    start = static_cast<long long>(book->sentence_from_rules(static_cast<std::size_t>(start), saved.rules));
  }
  if (start >= sentence_count) start = 0;
  // A place saved on a paragraph break resumes at the words after it.
  if (sentence_count > 0) {
    start = static_cast<long long>(sentence_with_words_at(book->sentences, static_cast<std::size_t>(start)));
  }
  playback_.set_position(static_cast<int>(start));
  for (const std::string& script : script::render_book(*book, static_cast<int>(start))) context_.evaluate(script);
  context_.notify_state();
}

void BookSession::open_manual() {
  const auto manual = manual_path();
  std::error_code ec;
  if (!std::filesystem::exists(manual, ec)) return;
  const bool shown = open_with_desktop(manual) == DesktopOpen::done;
  // Without a program for PDF documents the manual can still be read: the
  // user is told where it is.
  if (!shown) {
    context_.show_message({_("The user manual cannot be shown."),
                           format_text(_("No program to open PDF documents was found. The manual is the file "
                                         "\"%s\"; open it with a PDF viewer."),
                                       manual.c_str()),
                           Message::Kind::info});
  }
}

}  // namespace owlore
