/*
 * Turns a book's speech into an M4B audiobook through one of two ExportWriter classes, which
 * export_m4b picks by the converter in the tools and hands to export_book. InProcessWriter feeds
 * samples straight into an M4bWriter on the part file and passes checkpoints to the journal, so an
 * interrupted export can go on. ConverterWriter collects the samples in a temporary WAV, has
 * afconvert turn it into a temporary M4A, tags that and moves it to the part file. Its chapter
 * marks need the finished file at its target, so they come last. Both keep references to the
 * request and the tools, which must outlive them.
 */
#include "core/export/m4b_export.h"

#include <stdlib.h>
#include <unistd.h>

#include <glib.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/export/export_book.h"
#include "core/export/chapter_list.h"
#include "core/export/combined_recording.h"
#include "core/export/m4b_writer.h"
#include "core/export/mp4_tags.h"
#include "core/base/text.h"
#include "core/system/app_dirs.h"
#include "core/system/log.h"
#include "core/system/move_file.h"
#include "core/system/process.h"
#include "core/system/temp_file.h"
#include "core/system/i18n.h"

namespace owlore {

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& s) { return std::string(trim(s)); }

// Two decimals, so 75.456 becomes "75.46".
std::string seconds_text(double duration) {
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.2f", duration);
  return seconds;
}

void log_book_size(const ExportRequest& request) {
  log_core("Total chapters: " + std::to_string(request.book->chapters.size()) +
           ", Total chunks: " + std::to_string(request.book->sentences.size()));
}

// A file of the user's that happens to carry the chapter list's name is
// renamed out of the way while the list is needed, and put back afterwards.
class SetAside {
 public:
  explicit SetAside(const fs::path& path) : path_(path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as a file
    // to keep. When nothing is there, kept_ stays empty and the destructor has nothing to put
    // back.
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    try {
      kept_ = make_file_beside(path, ".kept-");
    } catch (const fs::filesystem_error& e) {
      // Keeps the error code but replaces the library's message with one worded for the user.
      throw std::system_error(e.code(), format_text(_("cannot keep %s"), path.c_str()));
    }
    // The rename replaces the file just made beside the path, whose purpose is to reserve an
    // unused name.
    fs::rename(path, kept_, ec);
    if (ec) {
      fs::remove(kept_, ec);
      throw std::system_error(ec, format_text(_("cannot keep %s"), path.c_str()));
    }
  }
  // Uses the error_code form because a destructor must not throw, least of all while an exception
  // from the tool run is passing through.
  ~SetAside() {
    std::error_code ec;
    if (!kept_.empty()) fs::rename(kept_, path_, ec);
  }
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;

 private:
  fs::path path_;
  fs::path kept_;
};

// Prefers the copy in the resource folder. The bare name returned otherwise leaves it to the
// process start to search PATH.
fs::path chapter_tool(const ExportTools& tools) {
  const fs::path dir = tools.resource_dir.empty() ? resource_dir() : tools.resource_dir;
  std::error_code ec;
  const fs::path in_resources = dir / "mp4chaps";
  if (fs::exists(in_resources, ec)) return in_resources;
  return "mp4chaps";
}

// Without chapter marks the audiobook is still complete, so every failure
// here is logged and the export counts as finished.
void add_chapter_marks(const std::vector<ChapterMark>& marks, const std::string& output_path,
                       const ExportTools& tools) {
  const fs::path list = chapter_list_path(output_path);
  try {
    // Stands outside the inner try so that it is destroyed after the list has been removed on
    // either way out. In the other order the removal would delete the user's file just put back.
    // If setting aside throws, the inner try is never entered and the file at that path is not
    // removed.
    const SetAside users_file(list);
    try {
      {
        // The inner block closes the stream before the tool runs. The flush is checked too,
        // because a full disk may show only when the buffered text is written out.
        std::ofstream out(list, std::ios::binary | std::ios::trunc);
        const std::string text = format_chapter_list(marks);
        if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
          throw std::runtime_error(format_text(_("cannot write the chapter list %s"), list.c_str()));
        }
      }
      log_core("Executing mp4chaps for chapter injection...");
      ProcessOptions options;
      options.capture_output = true;
      const ProcessResult r = Process::run({chapter_tool(tools).string(), "-i", output_path}, options);
      if (r.exit_code != 0) {
        log_core("mp4chaps ERROR! stdout: " + trimmed(r.out) + " | stderr: " + trimmed(r.err));
      }
    } catch (...) {
      std::error_code ec;
      // Removes a list that may be half written, then rethrows to the outer handler, which logs
      // the failure and lets the export count as finished.
      fs::remove(list, ec);
      throw;
    }
    std::error_code ec;
    fs::remove(list, ec);
  } catch (const std::exception& e) {
    log_core(std::string("Chapter Injection Error: ") + e.what());
  }
}

// The writer's state at a checkpoint as the journal keeps it: the packets
// from the one after the last point on, and what the writer needs to go on.
std::string checkpoint_state(const M4bWriter::Checkpoint& at, const std::vector<std::uint16_t>& sizes,
                             std::size_t from) {
  // Needs from <= at.packets <= sizes.size(). Only the sizes in [from, at.packets) are stored:
  // with from 100 and at.packets 150 the record holds 50 sizes, and later entries are left to the
  // next record.
  nlohmann::json state = {
      {"file_bytes", at.file_bytes},       {"packets", at.packets},     {"segment_start", at.segment_start},
      {"samples_in", at.samples_in},       {"held_from", at.held_from},
      {"sizes", std::vector<std::uint16_t>(sizes.begin() + static_cast<std::ptrdiff_t>(from),
                                           sizes.begin() + static_cast<std::ptrdiff_t>(at.packets))},
  };
  // The held samples are stored as their raw bytes in the machine's own byte order, in base64
  // because JSON text cannot carry arbitrary bytes: 3 samples are 6 bytes and give 8 characters.
  // g_free releases the string GLib allocated.
  const std::unique_ptr<gchar, decltype(&g_free)> held(
      g_base64_encode(reinterpret_cast<const guchar*>(at.held.data()), at.held.size() * sizeof(std::int16_t)), g_free);
  state["held"] = held.get();
  return state.dump();
}

// Reads one state that checkpoint_state wrote, adding its packets to sizes.
// Throws when it does not read.
M4bWriter::Checkpoint read_checkpoint(const std::string& text, std::vector<std::uint16_t>& sizes) {
  const nlohmann::json state = nlohmann::json::parse(text);
  M4bWriter::Checkpoint at;
  // at() throws on a missing key and get() on a value of the wrong type, so an incomplete record
  // is not read as zeros.
  at.file_bytes = state.at("file_bytes").get<std::uint64_t>();
  at.packets = state.at("packets").get<std::size_t>();
  at.segment_start = state.at("segment_start").get<std::uint64_t>();
  at.samples_in = state.at("samples_in").get<std::uint64_t>();
  at.held_from = state.at("held_from").get<std::uint64_t>();
  for (const auto& size : state.at("sizes")) sizes.push_back(size.get<std::uint16_t>());
  gsize bytes = 0;
  const std::unique_ptr<guchar, decltype(&g_free)> held(
      g_base64_decode(state.at("held").get_ref<const std::string&>().c_str(), &bytes), g_free);
  at.held.resize(bytes / sizeof(std::int16_t));
  // Copied rather than cast, so the decoded buffer needs no particular alignment. The test avoids
  // handing memcpy a null pointer when nothing was held.
  if (!at.held.empty()) std::memcpy(at.held.data(), held.get(), at.held.size() * sizeof(std::int16_t));
  return at;
}

// The Linux path: one pass from the engine through the AAC encoder into
// the file beside the target.
class InProcessWriter : public ExportWriter {
 public:
  InProcessWriter(const ExportRequest& request, const ExportTools& tools) : request_(request), tools_(tools) {}

  std::string_view kind() const override { return "M4B"; }
  void log_start(const ExportRequest& request) const override { log_book_size(request); }

  void begin(const fs::path& part, ExportCheckpoints& points) override {
    writer_.emplace(part, tags(), encoding());
    _record_checkpoints(points);
    log_core("Encoding AAC in-process (" + std::to_string(M4bWriter::kBitRate / 1000) + " kb/s, " +
             M4bWriter::kCoder + " coder) into " + part.filename().string());
  }

  bool resumable() const override { return true; }

  void resume(const fs::path& part, const std::vector<std::string>& states, ExportCheckpoints& points) override {
    std::vector<std::uint16_t> sizes;
    M4bWriter::Checkpoint at;
    // Sizes add up over all records, while the other values are taken from the last one alone.
    // Records with 100, 50 and 25 packets give 175 sizes and the third record's position. The
    // states must therefore come complete and in order.
    for (const std::string& state : states) at = read_checkpoint(state, sizes);
    writer_.emplace(part, tags(), encoding(), at, sizes);
    // The journal already holds these sizes, so the next record starts after them instead of
    // repeating them.
    recorded_packets_ = sizes.size();
    _record_checkpoints(points);
  }

  BookSpeechSink sink() override {
    // The samples go in before the pause is marked, so sample_count() includes them and the point
    // lies at the end of what was just spoken.
    return {{}, [this](const std::int16_t* samples, std::size_t count) {
              writer_->append(samples, count);
              if (writer_->mark_pause() && points_) points_->mark(writer_->sample_count());
            }};
  }

  void finish(const ExportOutcome& outcome, const SpokenBook& book, const CancelToken&) override {
    log_line("");
    log_core("Speaking complete. Total AAC size so far: " + std::to_string(writer_->audio_bytes()) + " bytes.");
    log_core("Estimated duration: " + seconds_text(book.duration) + " seconds.");
    log_core("Finishing the M4B in-process (tags, cover and chapter marks are written with it)...");
    // Kept in marks_ because placed() reports their number after the file is finished.
    marks_ = chapter_marks(*request_.book, outcome.chapter_starts);
    writer_->finish(marks_);
  }

  void placed(const ExportOutcome&) override {
    log_core("Chapter marks written: " + std::to_string(marks_.size()) +
             " (QuickTime chapter track and Nero chpl list)");
  }

 private:
  M4bTags tags() const {
    return {collapse_whitespace(request_.title), collapse_whitespace(request_.author), request_.cover_bytes};
  }
  M4bWriter::Encoding encoding() const {
    M4bWriter::Encoding encoding;
    encoding.workers = tools_.encoder_workers;
    // Zero leaves the encoder's own limits in place. Otherwise a segment may grow to three times
    // the interval while it waits for a pause: 24000 gives 24000 to 72000 samples, 1 to 3 seconds.
    if (tools_.resume_interval > 0) {
      encoding.min_segment = tools_.resume_interval;
      encoding.max_segment = 3 * tools_.resume_interval;
    }
    return encoding;
  }

  // Each point where a segment ended at a pause goes into the journal once
  // its packets are in the file: the packets written since the last point
  // and what the writer needs to go on.
  void _record_checkpoints(ExportCheckpoints& points) {
    points_ = &points;
    // The callback captures this and uses points_, so this object must stay where it is, and
    // points must live as long as the writer can reach checkpoints.
    writer_->on_checkpoint = [this](const M4bWriter::Checkpoint& at) {
      const std::vector<std::uint16_t>& sizes = writer_->packet_sizes();
      points_->reached(at.samples_in, checkpoint_state(at, sizes, recorded_packets_));
      // Moved on only after reached() returns, so packets count as recorded only once their record
      // was accepted. With points at 100 and 150 packets, the first record holds sizes 0 to 99 and
      // the second 100 to 149.
      recorded_packets_ = at.packets;
    };
  }

  const ExportRequest& request_;
  const ExportTools& tools_;
  // Empty until begin() or resume() supplies the part file; sink() and finish() use it unchecked,
  // so one of those two must come first.
  std::optional<M4bWriter> writer_;
  ExportCheckpoints* points_ = nullptr;
  std::size_t recorded_packets_ = 0;  // packets whose sizes the journal holds
  std::vector<ChapterMark> marks_;
};

// The macOS path: a combined recording, converted by afconvert, tagged by
// TagLib, brought beside the target and given chapter marks by the chapter
// tool once it is there.
class ConverterWriter : public ExportWriter {
 public:
  ConverterWriter(const ExportRequest& request, const ExportTools& tools) : request_(request), tools_(tools) {}

  std::string_view kind() const override { return "M4B"; }
  void log_start(const ExportRequest& request) const override { log_book_size(request); }
  void prepare() override { wav_.emplace(std::string(".wav")); }
  // Needs the temporary WAV from prepare(). The part file stays untouched until seal(), and no
  // checkpoints are reported on this path.
  void begin(const fs::path&, ExportCheckpoints&) override { recording_.emplace(wav_->path()); }

  BookSpeechSink sink() override {
    return {{}, [this](const std::int16_t* samples, std::size_t count) { recording_->append(samples, count); }};
  }

  void finish(const ExportOutcome&, const SpokenBook& book, const CancelToken& cancel) override {
    // Closed before its size is read and before afconvert opens it, so both see the whole
    // recording.
    recording_->close();
    log_line("");
    log_core("Combining complete. Total WAV size: " + std::to_string(fs::file_size(wav_->path())) + " bytes.");
    log_core("Estimated duration: " + seconds_text(book.duration) + " seconds.");
    // Stops here before a conversion is started; the token is also passed to the process run, for
    // a cancel that comes later.
    cancel.throw_if_cancelled();

    m4a_.emplace(std::string(".m4a"));
    log_core("Executing final afconvert (WAV -> M4A)...");
    ProcessOptions options;
    options.capture_output = true;
    const ProcessResult converted =
        Process::run(afconvert_command(wav_->path().string(), m4a_->path().string()), options, cancel);
    if (converted.exit_code != 0) {
      log_core("afconvert ERROR! exit status: " + std::to_string(converted.exit_code));
      log_core("stdout: " + trimmed(converted.out));
      log_core("stderr: " + trimmed(converted.err));
    }
  }

  void seal(const fs::path& part) override {
    log_core("Tagging metadata...");
    // Tags go into the temporary file before the move, so what arrives beside the target already
    // carries them.
    write_mp4_tags(m4a_->path(), collapse_whitespace(request_.title), collapse_whitespace(request_.author),
                   request_.cover_bytes);
    // The temporary directory may lie on another file system than the
    // target; the file beside the target is then a copy.
    move_file_replacing(m4a_->path(), part);
    // Comes last, so that m4a_ still holds the temporary file if tagging or moving throws.
    m4a_->release();
  }

  void placed(const ExportOutcome& outcome) override {
    add_chapter_marks(chapter_marks(*request_.book, outcome.chapter_starts), request_.output_path, tools_);
  }

 private:
  const ExportRequest& request_;
  const ExportTools& tools_;
  std::optional<TempFile> wav_;
  std::optional<CombinedRecording> recording_;
  std::optional<TempFile> m4a_;
};

}  // namespace

// The chosen writer lives on this stack frame for the whole of export_book, as do the references
// it keeps to request and tools. Any converter other than afconvert takes the in-process path.
ExportOutcome export_m4b(SpeechEngine& engine, const ExportRequest& request,
                         const std::function<void(int)>& progress_cb, const CancelToken& cancel,
                         const ExportTools& tools) {
  if (tools.converter == AudioConverter::afconvert) {
    ConverterWriter writer(request, tools);
    return export_book(engine, request, progress_cb, cancel, writer, tools.speech_workers);
  }
  InProcessWriter writer(request, tools);
  return export_book(engine, request, progress_cb, cancel, writer, tools.speech_workers);
}

}  // namespace owlore
