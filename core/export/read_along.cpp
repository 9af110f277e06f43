#include "core/export/read_along.h"

#include <glib.h>
#include <zip.h>

#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/export/export_book.h"
#include "core/export/m4b_writer.h"
#include "core/export/read_along_epub.h"
#include "core/base/synth_protocol.h"
#include "core/system/i18n.h"
#include "core/system/log.h"
#include "core/system/temp_file.h"

namespace owlore {

namespace fs = std::filesystem;

namespace {

// Each chapter's audio, written as the samples come: a file beside the
// part file is opened at the chapter's first sample and finished when the next
// chapter begins, so a chapter without sound has no file.
class ChapterRecorder {
 public:
  // The files lie beside part and under its name, so that the files of an
  // interrupted export are known as its own and go with it.
  ChapterRecorder(fs::path part, const ExportRequest& request) : part_(std::move(part)), request_(request) {}

  void chapter_begins(std::size_t c) {
    finish();
    chapter_ = c;
  }

  void append(const std::int16_t* samples, std::size_t count) {
    if (!writer_) {
      files_.emplace_back(make_file_beside(part_, ".audio-"));
      const std::string title = chapter_mark_title(request_.book->chapters[chapter_].title, chapter_ + 1);
      writer_.emplace(files_.back().path(), M4bTags{title, request_.author, std::nullopt});
      audio_.push_back({chapter_, position_, 0, {}});
    }
    writer_->append(samples, count);
    writer_->mark_pause();
    audio_.back().samples += count;
    position_ += count;
  }

  void finish() {
    if (writer_) writer_->finish({});
    writer_.reset();
  }

  // The chapters with sound, each with its sentences from times.
  std::vector<ChapterAudio> chapters(const std::vector<SentenceTime>& times) {
    std::size_t a = 0;
    for (const SentenceTime& t : times) {
      while (t.start >= audio_[a].start + audio_[a].samples) ++a;
      audio_[a].sentences.push_back(t);
    }
    return std::move(audio_);
  }
  const std::vector<TempFile>& files() const { return files_; }

 private:
  fs::path part_;
  const ExportRequest& request_;
  std::size_t chapter_ = 0;
  std::uint64_t position_ = 0;
  std::optional<M4bWriter> writer_;
  std::vector<TempFile> files_;  // one per entry of audio_
  std::vector<ChapterAudio> audio_;
};

// The zip container of an EPUB, written by libzip into path: the
// "mimetype" entry first and stored, as the container format demands, then
// the documents compressed and the audio stored (AAC does not compress).
// libzip writes everything at close(), which the cancel token can stop.
class EpubContainer {
 public:
  EpubContainer(const fs::path& path, const CancelToken& cancel) : cancel_(cancel) {
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive_) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      const std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw std::runtime_error(format_text(_("cannot write the book %s: %s"), path.c_str(), text.c_str()));
    }
    zip_register_cancel_callback_with_state(
        archive_, [](zip*, void* token) { return static_cast<const CancelToken*>(token)->cancelled() ? 1 : 0; },
        nullptr, const_cast<CancelToken*>(&cancel_));
  }
  ~EpubContainer() {
    if (archive_) zip_discard(archive_);
  }
  EpubContainer(const EpubContainer&) = delete;
  EpubContainer& operator=(const EpubContainer&) = delete;

  void add_text(const std::string& name, std::string bytes, bool compress = true) {
    texts_.push_back(std::move(bytes));
    const std::string& held = texts_.back();
    zip_source_t* source = zip_source_buffer(archive_, held.data(), held.size(), 0);
    _add(name, source, compress);
  }

  void add_file(const std::string& name, const fs::path& path) {
    _add(name, zip_source_file(archive_, path.c_str(), 0, -1), false);
  }

  void close() {
    if (zip_close(archive_) != 0) {
      cancel_.throw_if_cancelled();
      const std::string text = zip_strerror(archive_);
      throw std::runtime_error(format_text(_("cannot write the book: %s"), text.c_str()));
    }
    archive_ = nullptr;
  }

 private:
  void _add(const std::string& name, zip_source_t* source, bool compress) {
    const zip_int64_t index = source ? zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      throw std::runtime_error(format_text(_("cannot add %s to the book: %s"), name.c_str(), zip_strerror(archive_)));
    }
    zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                             0);
  }

  zip_t* archive_ = nullptr;
  const CancelToken& cancel_;
  std::list<std::string> texts_;  // the documents' bytes, which libzip reads at close()
};

std::string new_identifier() {
  const std::unique_ptr<gchar, decltype(&g_free)> uuid(g_uuid_string_random(), g_free);
  return std::string("urn:uuid:") + uuid.get();
}

std::string now_utc() {
  GDateTime* now = g_date_time_new_now_utc();
  const std::unique_ptr<gchar, decltype(&g_free)> text(g_date_time_format(now, "%Y-%m-%dT%H:%M:%SZ"), g_free);
  g_date_time_unref(now);
  return text.get();
}

class ReadAlongWriter : public ExportWriter {
 public:
  ReadAlongWriter(const ExportRequest& request, const ExportTools& tools) : request_(request), tools_(tools) {}

  std::string_view kind() const override { return "Read-Along"; }

  void begin(const fs::path& part, ExportCheckpoints&) override {
    if (tools_.converter != AudioConverter::in_process) {
      throw std::runtime_error(_("read-along books can only be made where the audio is encoded in-process"));
    }
    part_ = part;
    recorder_.emplace(part, request_);
  }

  BookSpeechSink sink() override {
    return {[this](std::size_t c) { recorder_->chapter_begins(c); },
            [this](const std::int16_t* samples, std::size_t count) { recorder_->append(samples, count); }};
  }

  void finish(const ExportOutcome& outcome, const SpokenBook&, const CancelToken& cancel) override {
    recorder_->finish();
    const Book& text = *request_.book;
    const std::vector<ChapterAudio> audio = recorder_->chapters(outcome.sentence_times);
    ReadAlongPackage package{new_identifier(), now_utc(), request_.cover_bytes && !request_.cover_bytes->empty()};
    log_core("Writing the read-along book: " + std::to_string(text.chapters.size()) + " chapters, " +
             std::to_string(audio.size()) + " with audio, " + std::to_string(outcome.sentence_times.size()) +
             " sentences timed");
    EpubContainer epub(part_, cancel);
    epub.add_text("mimetype", "application/epub+zip", false);
    epub.add_text("META-INF/container.xml", container_document());
    epub.add_text("OEBPS/package.opf", package_document(text, audio, synth::kSampleRate, package));
    epub.add_text("OEBPS/nav.xhtml", navigation_document(text));
    epub.add_text("OEBPS/style.css", style_sheet());
    if (package.has_cover) epub.add_text("OEBPS/cover.jpg", *request_.cover_bytes, false);
    for (std::size_t c = 0; c < text.chapters.size(); ++c) {
      epub.add_text("OEBPS/text/" + chapter_file_stem(c) + ".xhtml", chapter_document(text, c));
    }
    for (std::size_t a = 0; a < audio.size(); ++a) {
      const std::string stem = chapter_file_stem(audio[a].chapter);
      epub.add_text("OEBPS/smil/" + stem + ".smil", media_overlay(audio[a], synth::kSampleRate));
      epub.add_file("OEBPS/audio/" + stem + ".m4a", recorder_->files()[a].path());
    }
    epub.close();
  }

  // The chapters' audio is written as an audiobook's is, but the user asked
  // for a read-along book: the message names that, with the cause.
  std::string failure_message(const std::exception& e) const override {
    if (!dynamic_cast<const M4bWriteError*>(&e)) return e.what();
    const std::string_view what = e.what();
    const std::size_t colon = what.find(": ");
    return "cannot write the read-along book's audio" +
           std::string(colon == std::string_view::npos ? std::string_view() : what.substr(colon));
  }

 private:
  const ExportRequest& request_;
  const ExportTools& tools_;
  fs::path part_;
  std::optional<ChapterRecorder> recorder_;
};

}  // namespace

ExportOutcome export_read_along(SpeechEngine& engine, const ExportRequest& request,
                                const std::function<void(int)>& progress_cb, const CancelToken& cancel,
                                const ExportTools& tools) {
  ReadAlongWriter writer(request, tools);
  return export_book(engine, request, progress_cb, cancel, writer, tools.speech_workers);
}

}  // namespace owlore
