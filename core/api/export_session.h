// ExportSession: the native side of the export dialog and the export worker.
// It owns the export cover, which belongs to one open book (a cover chosen
// for one book never ends up on the next), and the running export, which
// core/export makes from one ExportRequest with the engine.
//
// Its page-callable operations run on page-call threads and the export on a
// worker of its own; any thread may call any member.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/api/export_job.h"
#include "core/api/guarded.h"
#include "core/metadata/book.h"
#include "core/system/cancel.h"

namespace owlore {

class ApiContext;
class BookSession;
class SpeechEngine;
class Store;

class ExportSession {
 public:
  // export_function replaces export_m4b (tests); empty: export_m4b with engine.
  ExportSession(std::shared_ptr<SpeechEngine> engine, ExportFunction export_function, ApiContext& context,
                Store& store, BookSession& books);
  ExportSession(const ExportSession&) = delete;
  ExportSession& operator=(const ExportSession&) = delete;

  void prepare_export_dialog();
  void change_export_cover(long long direction);
  void select_external_cover();
  void regenerate_cover_preview(const std::string& t, const std::string& a);
  // Asks where to save, then exports the open book: an audiobook, with its
  // subtitles beside it when asked, or a read-along EPUB. choice holds what
  // the page's export dialog sends (title, author, format, subtitles); the
  // rest of the request (the book, the saved voice and speed, the cover and
  // the target) is filled in here, and the one request goes to the worker.
  void start_export(ExportRequest choice);
  // Stops the running export, if any; it leaves nothing behind.
  void cancel_export();
  // True while an export worker runs.
  bool export_running() const;
  // Cancels the running export and waits at most timeout for it to have
  // cleaned up; true when no export runs any more.
  bool stop_export_and_wait(std::chrono::milliseconds timeout);

  // The export cover of book and the candidate last shown; absent and 0
  // until the dialog opens for that book.
  struct Cover {
    std::optional<std::string> bytes;
    int idx = 0;
  };
  Cover cover_of(const std::shared_ptr<const Book>& book) const;

 private:
  // The cover and the book it belongs to. The book is held weakly, so a
  // replaced book is not kept alive for its cover.
  struct BookCover {
    std::weak_ptr<const Book> book;
    Cover cover;
  };
  // The cover of book, reset when the cover held belonged to another book.
  static Cover& _cover_for(BookCover& held, const std::shared_ptr<const Book>& book);
  // Sets the export cover of book and tells the page.
  void _show_cover(const std::shared_ptr<const Book>& book, std::string bytes, int position, int count);
  void _export_worker(const ExportRequest& request, CancelToken cancel);
  void _export_ended();

  const std::shared_ptr<SpeechEngine> engine_;
  const ExportFunction export_function_;
  ApiContext& context_;
  Store& store_;
  BookSession& books_;
  // Guards the export cover; also serialises the dialog's cover operations,
  // which may run image processing while they hold it, so the position shown
  // and the cover stored always belong together.
  Guarded<BookCover> cover_;
  mutable std::mutex export_mutex_;
  std::condition_variable export_ended_;
  std::optional<CancelToken> running_export_;  // guarded by export_mutex_
};

}  // namespace owlore
