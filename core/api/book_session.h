// BookSession: the open book. Start-up (init_app), the open dialog, reading a
// book into a Book and making it the open one, and the user manual.
//
// The open book is one immutable Book, swapped whole under a mutex, so that
// every reader (playback starts and reports, the export, the media player
// service) holds either the old book or the new one, never a mixture, and
// keeps its own reference for as long as it works on it. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/api/guarded.h"
#include "core/metadata/book.h"

namespace owlore {

class ApiContext;
class Playback;
class SpeechEngine;
class Store;

// The picture of candidate i of book: read from the book and drawn if it is
// an SVG. Absent when it cannot be read or drawn.
std::optional<std::string> candidate_picture(const Book& book, std::size_t i);

// The picture of the first of the candidates, from `from` on, that can be
// read (and drawn), with its position.
struct CandidatePicture {
  std::size_t index;
  std::string bytes;
};
std::optional<CandidatePicture> first_candidate_picture(const std::filesystem::path& book,
                                                        const std::vector<CoverCandidate>& candidates,
                                                        std::size_t from = 0);

class BookSession {
 public:
  // engine: told each new book's language.
  BookSession(std::shared_ptr<SpeechEngine> engine, std::string app_name, std::string app_version,
              ApiContext& context, Store& store, Playback& playback);
  BookSession(const BookSession&) = delete;
  BookSession& operator=(const BookSession&) = delete;

  void init_app();
  void open_file_dialog();
  void open_manual();
  // Reads the book at path and makes it the open book. resume: start at the
  // position saved in the history.
  void load_book(const std::string& path, bool resume);
  // Api::open_path.
  void open_path(const std::string& path);

  // The open book; an empty Book before the first load. Never null.
  std::shared_ptr<const Book> book() const;

 private:
  void _set_book(std::shared_ptr<const Book> book);

  const std::shared_ptr<SpeechEngine> engine_;
  const std::string app_name_;
  const std::string app_version_;
  ApiContext& context_;
  Store& store_;
  Playback& playback_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Book> book_;  // guarded by mutex_; never null
  // Books asked for by open_path, and whether init_app has opened its book
  // so that they may open at once.
  struct Opening {
    bool page_ready = false;
    std::optional<std::string> waiting;
  };
  Guarded<Opening> opening_;
};

}  // namespace owlore
