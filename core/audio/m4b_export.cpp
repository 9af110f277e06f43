#include "core/audio/m4b_export.h"

#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "core/audio/audio_player.h"
#include "core/audio/chapter_list.h"
#include "core/audio/combined_recording.h"
#include "core/audio/mp4_tags.h"
#include "core/metadata/text.h"
#include "core/system/app_dirs.h"
#include "core/system/move_file.h"
#include "core/system/process.h"
#include "core/system/temp_file.h"

namespace owlore {

namespace fs = std::filesystem;

namespace {

constexpr double kRawBytesPerSecond = 48000.0;

void log_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void log_core(std::string_view text) { log_line("[DEBUG-Core] " + std::string(text)); }

std::string trimmed(const std::string& s) { return std::string(trim(s)); }

// The first 40 code points, each line feed shown as a blank.
std::string text_preview(const std::string& sentence) {
  std::string out;
  std::size_t pos = 0;
  for (int n = 0; n < 40 && pos < sentence.size(); ++n) {
    const std::size_t start = pos;
    if (next_code_point(sentence, pos) == U'\n') {
      out += ' ';
    } else {
      out.append(sentence, start, pos - start);
    }
  }
  return out;
}

// Appends the raw file's samples to the recording and returns the number of
// bytes taken. The file is read whole: it holds one sentence.
std::uintmax_t append_raw_file(const fs::path& raw, std::uintmax_t size, CombinedRecording& recording) {
  if (size % 2 != 0) throw std::runtime_error("raw file has an odd length of " + std::to_string(size) + " bytes");
  std::vector<std::int16_t> samples(size / 2);
  std::ifstream in(raw, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(size))) {
    throw std::runtime_error("cannot read raw file " + raw.string());
  }
  if constexpr (std::endian::native == std::endian::big) {
    for (auto& s : samples) {
      const auto u = static_cast<std::uint16_t>(s);
      s = static_cast<std::int16_t>(static_cast<std::uint16_t>((u >> 8) | (u << 8)));
    }
  }
  recording.append(samples.data(), samples.size());
  return size;
}

// Speaks one sentence and appends it. Every failure here costs this sentence
// only: it is logged and the export goes on.
void add_sentence(SpeechEngine& engine, const std::string& sentence, const std::string& voice_id,
                  double rate_val, CombinedRecording& recording, double& duration) {
  TempFile raw(std::string(".raw"));
  try {
    engine.generate_raw_file(sentence, voice_id, rate_val, raw.path().string());
    std::error_code ec;
    if (!fs::exists(raw.path(), ec)) {
      log_core("-> ERROR: RAW file was not found! Engine failed to create it.");
      return;
    }
    const std::uintmax_t size = fs::file_size(raw.path());
    log_core("-> Generated RAW size: " + std::to_string(size) + " bytes");
    if (size == 0) {
      log_core("-> WARNING: RAW file is 0 bytes! (Engine created empty file)");
      return;
    }
    duration += static_cast<double>(append_raw_file(raw.path(), size, recording)) / kRawBytesPerSecond;
  } catch (const std::exception& e) {
    log_core(std::string("-> Exception in engine.generate_raw_file: ") + e.what());
  } catch (...) {
    log_core("-> Exception in engine.generate_raw_file: unknown error");
  }
}

// A file of the user's that happens to carry the chapter list's name is
// renamed out of the way while the list is needed, and put back afterwards.
class SetAside {
 public:
  explicit SetAside(const fs::path& path) : path_(path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    std::string pattern = path.string() + ".kept-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot keep " + path.string());
    ::close(fd);
    kept_ = buf.data();
    fs::rename(path, kept_, ec);
    if (ec) {
      fs::remove(kept_, ec);
      throw std::system_error(ec, "cannot keep " + path.string());
    }
  }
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

fs::path chapter_tool(const ExportTools& tools) {
  const fs::path dir = tools.resource_dir.empty() ? resource_dir() : tools.resource_dir;
  std::error_code ec;
  const fs::path in_resources = dir / "mp4chaps";
  if (fs::exists(in_resources, ec)) return in_resources;
  return "mp4chaps";
}

// Without chapter marks the audiobook is still complete, so every failure
// here is logged and the export counts as finished.
void add_chapter_marks(const std::vector<Chapter>& chapters, const std::string& output_path,
                       const ExportTools& tools) {
  const fs::path list = chapter_list_path(output_path);
  try {
    const SetAside users_file(list);
    try {
      {
        std::ofstream out(list, std::ios::binary | std::ios::trunc);
        const std::string text = format_chapter_list(chapters);
        if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
          throw std::runtime_error("cannot write the chapter list " + list.string());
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
      fs::remove(list, ec);
      throw;
    }
    std::error_code ec;
    fs::remove(list, ec);
  } catch (const std::exception& e) {
    log_core(std::string("Chapter Injection Error: ") + e.what());
  }
}

}  // namespace

ExportResult export_m4b(SpeechEngine& engine, std::vector<Chapter>& chapters, const std::string& voice_id,
                double rate_val, const std::string& output_path, const std::string& meta_title,
                const std::string& meta_author, const std::optional<std::string>& cover_bytes,
                const std::function<void(int)>& progress_cb, const ExportTools& tools) {
  std::size_t total = 0;
  for (const Chapter& c : chapters) total += c.sentences.size();
  if (total == 0) return ExportResult::nothing_to_speak;

  const auto report = [&](int percent) {
    if (progress_cb) progress_cb(percent);
  };

  log_line("");
  log_core("=== M4B Export Started ===");
  log_core("Total chapters: " + std::to_string(chapters.size()) + ", Total chunks: " + std::to_string(total));

  std::optional<TempFile> wav(std::in_place, std::string(".wav"));
  std::optional<TempFile> m4a;
  ExportResult result = ExportResult::failed;
  try {
    double duration = 0.0;
    {
      CombinedRecording recording(wav->path());
      std::size_t done = 0;
      for (Chapter& chapter : chapters) {
        chapter.start_sec = duration;
        for (const std::string& sentence : chapter.sentences) {
          if (is_blank(sentence)) continue;
          // The quotient comes first, so 49 of 85 reports 48, not 49.
          report(static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 85));
          log_line("");
          log_core("Processing chunk " + std::to_string(done + 1) + "/" + std::to_string(total) +
                   " | Length: " + std::to_string(code_point_count(sentence)) + " chars");
          log_core("Text Preview: " + text_preview(sentence) + "...");
          add_sentence(engine, sentence, voice_id, rate_val, recording, duration);
          ++done;
        }
      }
      recording.close();
    }
    report(90);

    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.2f", duration);
    log_line("");
    log_core("Combining complete. Total WAV size: " + std::to_string(fs::file_size(wav->path())) + " bytes.");
    log_core(std::string("Estimated duration: ") + seconds + " seconds.");

    m4a.emplace(std::string(".m4a"));
    log_core("Executing final afconvert (WAV -> M4A)...");
    ProcessOptions options;
    options.capture_output = true;
    const ProcessResult converted =
        Process::run(conversion_command(tools.converter, wav->path().string(), m4a->path().string()), options);
    if (converted.exit_code != 0) {
      log_core("afconvert ERROR! exit status: " + std::to_string(converted.exit_code));
      log_core("stdout: " + trimmed(converted.out));
      log_core("stderr: " + trimmed(converted.err));
    }
    report(95);

    log_core("Tagging metadata...");
    write_mp4_tags(m4a->path(), meta_title, meta_author, cover_bytes);

    move_file_replacing(m4a->path(), output_path);
    m4a->release();
    // The audiobook began as a private temporary file; give it the
    // permissions of an ordinary document so that players and media
    // servers of other users can read it.
    fs::permissions(output_path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    log_core("Moved to output path: " + output_path);

    add_chapter_marks(chapters, output_path, tools);
    log_core("=== M4B Export Successfully Finished ===");
    result = ExportResult::written;
  } catch (const std::exception& e) {
    log_core(std::string("Export Fatal: ") + e.what());
  } catch (...) {
    log_core("Export Fatal: unknown error");
  }

  wav.reset();
  m4a.reset();
  try {
    report(100);
  } catch (...) {
    // The caller learns that the export is over when the call returns; a
    // callback that fails on the last report changes nothing of the result.
  }
  return result;
}

void AudioPlayer::export_m4b_task(std::vector<Chapter>& chapters, const std::string& voice_id, double rate_val,
                                  const std::string& output_path, const std::string& meta_title,
                                  const std::string& meta_author, const std::optional<std::string>& cover_bytes,
                                  const std::function<void(int)>& progress_cb) {
  export_m4b(*engine_, chapters, voice_id, rate_val, output_path, meta_title, meta_author, cover_bytes,
             progress_cb);
}

}  // namespace owlore
