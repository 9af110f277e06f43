// What lets an interrupted export go on: beside its part file
// ("NAME.m4b.part-XXXXXX") every export keeps a journal
// ("NAME.m4b.part-XXXXXX.journal") that names the request it serves and, for
// a writer that can resume, one record per point it may resume at: how far
// the speaking had come and the writer's own state there, written only once
// the part file durably holds everything before that point.
//
// A crash, a kill or a power cut leaves both files. The same export started
// again (same target, format, book, voice and speed)
// takes them over and goes on from the last record; a torn last record is
// ignored. The journal is locked (flock) while its export runs, so a running
// export's files are never taken or removed by another one, in this process
// or another, and the lock goes with the process that held it.
//
// Removed at the next export into the same folder: files whose export is not
// running and that cannot be resumed, because the same target now gets
// another request (another book, other settings), because they are older
// than a week, or because they have no journal and are older than an hour
// (left by a version that kept none, or by a crash before the journal was
// written).
//
// An ExportJournal is owned by the exporting thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/export/book_speech.h"
#include "core/export/export_request.h"

namespace owlore {

// How far the speaking had come at a point to resume at: the scalars of a
// SpokenBook and the lengths its lists had then.
struct SpeechPoint {
  std::size_t chapter = 0;
  std::size_t next_sentence = 0;
  std::size_t done = 0;
  std::size_t unspoken = 0;
  std::uint64_t samples = 0;
  std::size_t chapter_starts = 0;
  std::size_t sentence_times = 0;

  static SpeechPoint of(const SpokenBook& book) {
    return {book.chapter,          book.next_sentence,         book.done, book.unspoken, book.samples,
            book.chapter_starts.size(), book.sentence_times.size()};
  }
};

// The journal's first record: the request as far as it decides the sound,
// with the book as a checksum: the target, the format, the book's text, the
// voice and the speed. Title, author, cover and subtitles are written when
// the file is completed, from the request that completes it, so they may
// change in between (a text book's cover is drawn anew at random for each
// export, in the window and in owlore-export alike).
std::string export_journal_header(const ExportRequest& request);

class ExportJournal {
 public:
  ExportJournal(ExportJournal&& other) noexcept;
  ExportJournal& operator=(ExportJournal&&) = delete;
  ExportJournal(const ExportJournal&) = delete;
  ~ExportJournal();  // closes it, which ends the lock; the file stays

  // Starts the journal of a new export beside part, holding header, and
  // locks it. Throws std::runtime_error when it cannot be written.
  static ExportJournal create(const std::filesystem::path& part, const std::string& header);

  // Appends a point to resume at: the speaking as it stood at, with the
  // times and chapter starts of speech since the last point up to at's, and
  // the writer's state, and makes it durable before returning. Throws
  // std::runtime_error.
  void append(const SpokenBook& speech, const SpeechPoint& at, const std::string& writer_state);

  // For a journal taken over: the speaking at its last point, and the
  // writer's states of every point in order; empty when it has none.
  const SpokenBook& speech() const { return speech_; }
  const std::vector<std::string>& writer_states() const { return writer_states_; }

  // The part file this journal belongs to.
  const std::filesystem::path& part() const { return part_; }

  // Removes the journal's file (the export is over, one way or another).
  void remove();

  // The journal path of a part file.
  static std::filesystem::path path_for(const std::filesystem::path& part);

 private:
  friend std::optional<ExportJournal> tidy_export_folder(const std::filesystem::path&, const std::string&,
                                                         std::chrono::system_clock::time_point);
  ExportJournal() = default;

  std::filesystem::path part_;
  int fd_ = -1;
  SpokenBook speech_;                       // the last point's
  std::vector<std::string> writer_states_;  // taken over; new points are not kept
  std::size_t times_written_ = 0;           // sentence times already in the journal
  std::size_t starts_written_ = 0;          // chapter starts already in the journal
};

// Looks through the folder of target before an export into it: removes the
// files of interrupted exports that cannot be resumed (see above) and
// returns the journal, locked and read, of the one that this export
// (header) can go on from, with its part file; nullopt when there is none.
// Never throws: what cannot be read or removed is left alone.
std::optional<ExportJournal> tidy_export_folder(const std::filesystem::path& target, const std::string& header,
                                                std::chrono::system_clock::time_point now =
                                                    std::chrono::system_clock::now());

}  // namespace owlore
