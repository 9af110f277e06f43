// Export control: the native side of the export dialog and the export worker.
#include "core/api/export_session.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "core/api/api_context.h"
#include "core/api/book_session.h"
#include "core/api/export_file_name.h"
#include "core/api/script.h"
#include "core/api/store.h"
#include "core/base/text.h"
#include "core/image/cover_generator.h"
#include "core/image/vips_support.h"
#include "core/system/desktop_open.h"
#include "core/system/export_target.h"
#include "core/system/files.h"
#include "core/system/i18n.h"

namespace owlore {

namespace {

constexpr auto end_delay = std::chrono::milliseconds(500);


// Why Show in Folder showed nothing, and what to install so that it works.
// The file is where the completion message said, so the folder is named.
Message folder_not_shown(DesktopOpen result, const std::filesystem::path& file, ExportFormat format) {
  // TRANSLATORS: What to install, ending the sentence "To show folders from OwLore, install %s."
  const char* install = result == DesktopOpen::no_opener
                            ? _("the package xdg-utils and a file manager, for example nautilus, thunar or pcmanfm")
                            : _("a file manager, for example the package nautilus, thunar or pcmanfm");
  const char* text = format == ExportFormat::epub
                         ? _("No program to show folders was found. The read-along book is in the folder \"%s\". "
                             "To show folders from OwLore, install %s.")
                         : _("No program to show folders was found. The audiobook is in the folder \"%s\". To "
                             "show folders from OwLore, install %s.");
  return {_("The folder cannot be shown."), format_text(text, file.parent_path().c_str(), install),
          Message::Kind::info};
}

}  // namespace

namespace {

// The controls that reorder how text is shown: the marks, embeddings,
// overrides and isolates.
bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string default_export_file_name(const std::string& title, const std::string& author,
                                     std::string_view extension) {
  const std::string joined = collapse_whitespace(title) + " - " + collapse_whitespace(author);
  std::string stem;
  stem.reserve(joined.size());
  for (std::size_t pos = 0; pos < joined.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(joined, pos);
    switch (c) {
      case '\\': case '/': case '*': case '?': case ':': case '"': case '<': case '>': case '|':
        continue;
      default:
        if (is_bidi_control(c)) continue;
        stem.append(joined, start, pos - start);
    }
  }
  constexpr std::string_view kEllipsis = "\u2026";
  if (stem.size() + extension.size() > kMaxExportFileNameBytes) {
    std::size_t keep = kMaxExportFileNameBytes - extension.size() - kEllipsis.size();
    // Back to the start of the character the cut would split.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
    stem = std::string(trim(stem)) + std::string(kEllipsis);
  }
  return stem + std::string(extension);
}

ExportSession::ExportSession(std::shared_ptr<SpeechEngine> engine, ExportFunction export_function,
                             ApiContext& context, Store& store, BookSession& books)
    : engine_(std::move(engine)),
      export_function_(std::move(export_function)),
      context_(context),
      store_(store),
      books_(books) {}

ExportSession::Cover& ExportSession::_cover_for(BookCover& held, const std::shared_ptr<const Book>& book) {
  const bool same = !held.book.owner_before(book) && !book.owner_before(held.book);
  if (!same) held = {book, {}};
  return held.cover;
}

ExportSession::Cover ExportSession::cover_of(const std::shared_ptr<const Book>& book) const {
  return cover_.with([&](const BookCover& held) {
    const bool same = !held.book.owner_before(book) && !book.owner_before(held.book);
    return same ? held.cover : Cover{};
  });
}

void ExportSession::_show_cover(const std::shared_ptr<const Book>& book, std::string bytes, int position,
                                int count) {
  const std::string url = script::cover_data_url(bytes);
  cover_.with([&](BookCover& held) { _cover_for(held, book).bytes = std::move(bytes); });
  context_.evaluate(script::update_export_preview(url, position, count));
}

void ExportSession::prepare_export_dialog() {
  const auto open = books_.book();
  if (open->sentences.empty()) return;
  const std::string cover = cover_.with([&](BookCover& held) {
    Cover& c = _cover_for(held, open);
    c.idx = 0;
    // A failure here leaves the cover as it was and the dialog closed.
    std::optional<CandidatePicture> first = first_candidate_picture(open->current_file_path, open->epub_images);
    if (first) c.idx = static_cast<int>(first->index);
    c.bytes = first_export_cover(first ? std::optional(std::move(first->bytes)) : std::nullopt, c.bytes,
                                 open->title, open->author);
    return *c.bytes;
  });
  context_.evaluate(script::open_export_dialog(open->title, open->author, script::cover_data_url(cover),
                                               static_cast<int>(open->epub_images.size())));
}

void ExportSession::change_export_cover(long long direction) {
  const auto open = books_.book();
  const auto count = static_cast<long long>(open->epub_images.size());
  if (count == 0) return;
  // The cover operations of one book are serialised, so the shown position
  // and the stored cover always belong together.
  auto [position, cover] = cover_.with([&](BookCover& held) {
    Cover& c = _cover_for(held, open);
    long long next = c.idx;
    // A candidate that cannot be read or drawn is passed over in the
    // direction of travel; when none can, the cover stays.
    for (long long tries = 0; tries < count; ++tries) {
      next += tries == 0 ? std::clamp(direction, -count - 1, count + 1) : (direction < 0 ? -1 : 1);
      if (next < 0) next = count - 1;
      if (next >= count) next = 0;
      if (std::optional<std::string> picture = candidate_picture(*open, static_cast<std::size_t>(next))) {
        c.idx = static_cast<int>(next);
        c.bytes = CoverGenerator::apply_watermark(*picture);
        break;
      }
    }
    return std::pair{c.idx, c.bytes.value_or(std::string())};
  });
  context_.evaluate(
      script::update_export_preview(script::cover_data_url(cover), position + 1, static_cast<int>(count)));
}

void ExportSession::select_external_cover() {
  const auto paths =
      context_.host().open_file_dialog({{_("Images"), {"*.jpg", "*.jpeg", "*.png", "*.webp"}}, {_("All"), {"*.*"}}});
  if (paths.empty() || paths.front().empty()) return;
  const auto open = books_.book();
  std::string cover;
  try {
    cover = CoverGenerator::picked_cover(read_whole_file(paths.front()));
  } catch (const std::system_error& e) {
    context_.show_message({script::alert_text(script::Alert::failed_to_load_image),
                           format_text(_("The image file cannot be read: %s."), e.code().message().c_str())});
    return;
  } catch (const ImageError&) {
    // An audiobook whose cover is not a picture is a damaged file, so the
    // cover shown stays.
    context_.show_message({script::alert_text(script::Alert::failed_to_load_image),
                           format_text(_("\"%s\" is not a picture in a format OwLore can read (JPEG, PNG, GIF, "
                                         "WebP, TIFF or HEIF)."),
                                       paths.front().c_str())});
    return;
  }
  _show_cover(open, std::move(cover), 0, 0);
}

void ExportSession::regenerate_cover_preview(const std::string& t, const std::string& a) {
  const auto open = books_.book();
  _show_cover(open, CoverGenerator::generate_image_bytes(collapse_whitespace(t), collapse_whitespace(a)), 0, 0);
}

void ExportSession::start_export(ExportRequest choice) {
  if (export_running()) return;  // the progress overlay covers the page meanwhile
  const bool epub = choice.format == ExportFormat::epub;
  // The dialog's fields are the user's, typed or pasted: cleaned as any text
  // from outside is.
  ExportRequest request;
  request.title = collapse_whitespace(clean_text(choice.title));
  request.author = collapse_whitespace(clean_text(choice.author));
  request.format = choice.format;
  request.subtitles = choice.subtitles && !epub;
  const std::string name = default_export_file_name(request.title, request.author, epub ? ".epub" : ".m4b");
  const auto paths = context_.host().save_file_dialog(
      name, {epub ? FileFilter{_("Read-along book"), {"*.epub"}} : FileFilter{_("Audiobook"), {"*.m4b"}}});
  if (paths.empty() || paths.front().empty()) return;
  try {
    request.output_path = resolve_export_target(paths.front()).string();
  } catch (const ExportTargetError& e) {
    context_.show_message({e.what(), {}});
    return;
  }
  const CancelToken cancel = CancelToken::make();
  {
    std::lock_guard lock(export_mutex_);
    if (running_export_) return;
    running_export_ = cancel;
  }
  context_.evaluate(script::show_export_progress(true));
  // The request shares the open book; a book loaded meanwhile replaces it in
  // the session, not in the request. Voice, speed and cover are those of
  // the moment the export starts.
  try {
    request.book = books_.book();
    std::tie(request.voice_id, request.rate_val) = store_.voice_and_rate();
    request.cover_bytes = cover_of(request.book).bytes;
  } catch (const std::exception& e) {
    _export_ended();
    context_.evaluate(script::show_export_progress(false));
    const ExportOutcome failed{ExportResult::failed, e.what(), 0, {}, {}};
    context_.show_message({export_end_message(failed), {}, Message::Kind::error});
    return;
  }
  if (!context_.spawn([this, request = std::move(request), cancel] { _export_worker(request, cancel); })) {
    _export_ended();
    context_.evaluate(script::show_export_progress(false));
  }
}

void ExportSession::cancel_export() {
  std::lock_guard lock(export_mutex_);
  if (running_export_) running_export_->cancel();
}

bool ExportSession::export_running() const {
  std::lock_guard lock(export_mutex_);
  return running_export_.has_value();
}

bool ExportSession::stop_export_and_wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(export_mutex_);
  if (running_export_) running_export_->cancel();
  return export_ended_.wait_for(lock, timeout, [&] { return !running_export_; });
}

void ExportSession::_export_ended() {
  {
    std::lock_guard lock(export_mutex_);
    running_export_.reset();
  }
  export_ended_.notify_all();
}

void ExportSession::_export_worker(const ExportRequest& request, CancelToken cancel) {
  const std::string& path = request.output_path;
  const ExportFormat format = request.format;
  ExportOutcome outcome;
  try {
    const auto progress = [this](int percent, const std::string& time_left) {
      context_.evaluate(script::update_export_progress(percent, time_left));
    };
    outcome = run_export_job(*engine_, request, progress, cancel, export_function_);
  } catch (const std::exception& e) {
    outcome = {ExportResult::failed, e.what(), 0, {}, {}};
  }
  // The export has cleaned up after itself by now, so a window that waits
  // for it to stop may close.
  _export_ended();
  if (outcome.result != ExportResult::cancelled) std::this_thread::sleep_for(end_delay);
  context_.evaluate(script::show_export_progress(false));
  const std::string message = export_end_message(outcome);
  if (message.empty()) return;
  const bool whole = message == script::alert_text(script::Alert::export_complete);
  Message shown{message, {}, whole ? Message::Kind::info : Message::Kind::error};
  if (outcome.result == ExportResult::written) {
    // The user chose the place in a dialog some time ago; the message says
    // where the file went and offers to show it there.
    shown.detail = format_text(format == ExportFormat::epub ? _("The read-along book is \"%s\".")
                                                            : _("The audiobook is \"%s\"."),
                               path.c_str());
    shown.action = Message::Action{_("Show in Folder"), [this, path, format] {
                                     context_.spawn([this, path, format] {
                                       const DesktopOpen result = show_in_file_manager(path);
                                       if (result != DesktopOpen::done) {
                                         context_.show_message(folder_not_shown(result, path, format));
                                       }
                                     });
                                   }};
  }
  context_.show_message(shown);
}

}  // namespace owlore
