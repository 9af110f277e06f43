/*
 * Turns the sentence times of an export into WebVTT text and puts it on disk in two steps. The
 * constructor builds the whole text in memory and writes it to a temporary file beside the target;
 * keep() then renames that file, so a half-written one does not appear under the final name. The
 * formatting functions hold no state.
 */
#include "core/export/webvtt.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "core/base/synth_protocol.h"
#include "core/base/text.h"
#include "core/system/i18n.h"

namespace owlore {

namespace fs = std::filesystem;

fs::path subtitles_path(const fs::path& audiobook_path) {
  fs::path path = audiobook_path;
  return path.replace_extension(".vtt");
}

std::string format_webvtt_time(std::uint64_t sample, int sample_rate) {
  const auto rate = static_cast<std::uint64_t>(sample_rate);
  // Adding half the rate before dividing rounds to the nearest millisecond: at 24000, sample 13
  // gives 25000 / 24000 = 1 and sample 11 gives 23000 / 24000 = 0. The rate must be above zero.
  const std::uint64_t ms = (sample * 1000 + rate / 2) / rate;
  char text[32];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return text;
}

std::string webvtt_cue_text(std::string_view sentence) {
  std::string out;
  bool blank = false;
  std::size_t pos = 0;
  while (pos < sentence.size()) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(sentence, pos);
    if (is_whitespace(c)) {
      // Whitespace is only noted here and written before the next visible character, so it is
      // dropped at both ends: "  a   b " becomes "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    switch (c) {
      case U'&': out += "&amp;"; break;
      case U'<': out += "&lt;"; break;
      case U'>': out += "&gt;"; break;
      default: out.append(sentence, start, pos - start);
    }
  }
  return out;
}

std::string format_webvtt(const Book& book, const std::vector<SentenceTime>& times, int sample_rate) {
  std::string out = "WEBVTT\n";
  std::size_t number = 0;
  for (const SentenceTime& t : times) {
    out += "\n" + std::to_string(++number) + "\n" + format_webvtt_time(t.start, sample_rate) + " --> " +
           format_webvtt_time(t.end, sample_rate) + "\n" + webvtt_cue_text(book.sentences[t.sentence]) + "\n";
  }
  return out;
}

PendingSubtitles::PendingSubtitles(const ExportRequest& request, const std::vector<SentenceTime>& times) {
  if (!request.subtitles) return;
  target_ = subtitles_path(request.output_path);
  try {
    file_.emplace(make_file_beside(target_));
  } catch (const fs::filesystem_error& e) {
    throw std::runtime_error(
        format_text(_("cannot write the subtitles %s: %s"), target_.c_str(), e.code().message().c_str()));
  }
  const std::string text = format_webvtt(*request.book, times, synth::kSampleRate);
  std::FILE* out = std::fopen(file_->path().c_str(), "wb");
  const bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // Closing flushes what is still buffered, so a full disk may show only here. The file is closed
  // even after a short write.
  const bool closed = out && std::fclose(out) == 0;
  if (!written || !closed) {
    throw std::runtime_error(format_text(_("cannot write the subtitles %s: %s"), target_.c_str(),
                                         std::error_code(errno, std::generic_category()).message().c_str()));
  }
  fs::permissions(file_->path(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

void PendingSubtitles::keep() {
  // Without a request for subtitles there is no file, and this does nothing.
  if (!file_) return;
  std::error_code ec;
  fs::rename(file_->path(), target_, ec);
  if (ec) {
    throw std::runtime_error(
        format_text(_("cannot put the subtitles at %s: %s"), target_.c_str(), ec.message().c_str()));
  }
  // Reached only after the rename has worked; a failed one throws above while the file is still
  // owned, so it is removed with this object.
  file_->release();
}

}  // namespace owlore
