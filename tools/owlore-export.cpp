// owlore-export [--voice ID] [--rate R] [--format m4b|epub] [--subtitles] [--] BOOK [OUTPUT]
//
// Renders a book (EPUB or text) into an M4B audiobook, with --subtitles also
// its WebVTT subtitles beside it, or with --format epub into a read-along
// EPUB whose text is highlighted as it is heard, without opening the
// window, as the window's export does: the book's title and author as tags,
// the cover the export dialog would show first, one chapter mark per
// chapter, and the voice and speed saved in the application's settings
// unless told otherwise. OUTPUT may be a directory or left out; the file is
// then named as the window's save dialog would propose.
//
// The export's log goes to standard output; progress goes to standard error,
// as a bar with the time left on a terminal and as plain lines otherwise.
// Ctrl+C or SIGTERM stops the export cleanly: nothing is left behind.
// Exits 0 when the audiobook (or the read-along book) was written, 1 with a
// one-line message when it was not, 2 on bad usage, 130 when stopped.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/api/book_session.h"
#include "core/api/export_file_name.h"
#include "core/api/export_job.h"
#include "core/api/store.h"
#include "core/metadata/book.h"
#include "core/metadata/metadata_parser.h"
#include "core/speech/platform_engine.h"
#include "core/speech/voice_choice.h"
#include "core/system/app_dirs.h"
#include "core/system/export_target.h"
#include "core/system/temp_file.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: owlore-export BOOK [OUTPUT.m4b | DIRECTORY] [--voice ID] [--rate R] [--format m4b|epub] [--subtitles] "
    "(-- before names that start with -)";

struct Options {
  fs::path book;
  std::optional<fs::path> output;
  std::optional<std::string> voice;
  std::optional<double> rate;
  owlore::ExportFormat format = owlore::ExportFormat::m4b;
  bool subtitles = false;
};

int fail(const std::string& message) {
  std::cerr << "owlore-export: " << message << "\n";
  return 1;
}

std::optional<double> parse_rate(const std::string& text) {
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0.0) {
    return std::nullopt;
  }
  return value;
}

// Returns nullopt after printing the reason when the arguments are unusable.
std::optional<Options> parse_arguments(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_end) {
      positional.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--subtitles") {
      options.subtitles = true;
    } else if (arg == "--format" && i + 1 < argc) {
      const std::string value = argv[++i];
      if (value != "m4b" && value != "epub") {
        std::cerr << "owlore-export: the format must be m4b or epub, not \"" << value << "\"\n";
        return std::nullopt;
      }
      options.format = value == "epub" ? owlore::ExportFormat::epub : owlore::ExportFormat::m4b;
    } else if ((arg == "--voice" || arg == "--rate") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--voice") {
        options.voice = value;
      } else if (!(options.rate = parse_rate(value))) {
        std::cerr << "owlore-export: the rate must be a positive number, not \"" << value << "\"\n";
        return std::nullopt;
      }
    } else if (arg.rfind("--", 0) == 0) {
      std::cerr << kUsage << "\n";
      return std::nullopt;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2) {
    std::cerr << kUsage << "\n";
    return std::nullopt;
  }
  if (options.subtitles && options.format != owlore::ExportFormat::m4b) {
    std::cerr << "owlore-export: --subtitles goes with the audiobook (--format m4b) only\n";
    return std::nullopt;
  }
  options.book = positional[0];
  if (positional.size() == 2) options.output = positional[1];
  return options;
}

// Hours of speech must not end in an unwritable output, so the directory is
// tried before the first sentence is spoken.
std::optional<std::string> output_problem(const fs::path& output) {
  std::error_code ec;
  if (fs::is_directory(output, ec)) return "it is a directory";
  try {
    fs::remove(owlore::make_file_beside(output, ".probe-"), ec);
  } catch (const fs::filesystem_error& e) {
    return e.code().message();
  }
  return std::nullopt;
}

// Ctrl+C and SIGTERM become a cancel of the export. The handler only writes
// a byte into a pipe; a thread of its own reads it and cancels as ordinary
// code. (Blocking the signals instead would pass the blocked mask on to the
// speech processes.)
int signal_pipe[2] = {-1, -1};

void cancel_on_signals(const owlore::CancelToken& cancel) {
  if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = [](int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
  };
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  std::thread([cancel] {
    char byte = 0;
    while (::read(signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    cancel.cancel();
  }).detach();
}

// Progress on standard error: a bar redrawn in place on a terminal, one line
// per new percentage otherwise.
class ProgressView {
 public:
  ProgressView() : terminal_(::isatty(STDERR_FILENO) == 1) {}

  void show(int percent, const std::string& time_left) {
    if (!terminal_) {
      if (percent == last_) return;
      last_ = percent;
      std::cerr << "owlore-export: " << percent << "%" << (time_left.empty() ? "" : ", " + time_left) << "\n";
      return;
    }
    constexpr int width = 30;
    const int filled = std::clamp(percent, 0, 100) * width / 100;
    std::string line = "\r[" + std::string(filled, '#') + std::string(width - filled, '-') + "] " +
                       std::to_string(percent) + "%  " + time_left;
    line.resize(std::max(line.size(), drawn_), ' ');  // wipe what a longer line left
    drawn_ = line.size();
    std::cerr << line << std::flush;
  }

  // Ends the bar's line, so that what follows starts on a line of its own.
  void done() {
    if (terminal_ && drawn_ > 0) std::cerr << "\n";
    drawn_ = 0;
  }

 private:
  bool terminal_;
  int last_ = -1;
  std::size_t drawn_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_arguments(argc, argv);
  if (!options) return 2;
  owlore::remove_stale_temp_files();

  const owlore::CancelToken cancel = owlore::CancelToken::make();
  cancel_on_signals(cancel);

  owlore::ParsedBook book = owlore::MetadataParser::parse_book(options->book);
  if (book.chapters.empty()) return fail(options->book.string() + " has no chapters (it could not be read)");

  fs::path output = options->output.value_or(fs::path("."));
  std::error_code ec;
  if (!options->output || fs::is_directory(output, ec)) {
    output /= owlore::default_export_file_name(book.title, book.author);
    if (options->format == owlore::ExportFormat::epub) output.replace_extension(".epub");
  }
  try {
    output = owlore::resolve_export_target(output);
  } catch (const owlore::ExportTargetError& e) {
    return fail("cannot write " + output.string() + ": " + e.reason());
  }
  if (const auto problem = output_problem(output)) {
    return fail("cannot write " + output.string() + ": " + *problem);
  }

  owlore::ExportRequest request;
  const auto settings =
      owlore::Store::load_json(owlore::data_dir_for("OwLore") / "settings.json", owlore::DEFAULT_SETTINGS);
  std::tie(request.voice_id, request.rate_val) = owlore::voice_and_rate(settings);
  if (options->voice) request.voice_id = *options->voice;
  if (options->rate) request.rate_val = *options->rate;
  request.output_path = output.string();
  request.format = options->format;
  request.subtitles = options->subtitles;
  request.title = book.title;
  request.author = book.author;
  try {
    std::optional<owlore::CandidatePicture> first = owlore::first_candidate_picture(options->book, book.covers);
    request.cover_bytes = owlore::first_export_cover(first ? std::optional(std::move(first->bytes)) : std::nullopt,
                                                     std::nullopt, book.title, book.author);
  } catch (const std::exception& e) {
    std::cerr << "owlore-export: no cover: " << e.what() << "\n";
  }
  request.book = owlore::Book::from_parsed(std::move(book), options->book.string());

  const auto engine = owlore::make_platform_engine();
  engine->set_book_language(owlore::book_language(request.book->language, request.book->sentences));
  ProgressView view;
  const owlore::ExportOutcome outcome = owlore::run_export_job(
      *engine, request, [&view](int percent, const std::string& time_left) { view.show(percent, time_left); },
      cancel);
  view.done();

  if (outcome.result == owlore::ExportResult::cancelled) {
    std::cerr << "owlore-export: stopped; nothing was written\n";
    return 130;
  }
  const std::string message = owlore::export_end_message(outcome);
  if (outcome.result != owlore::ExportResult::written) return fail(message);
  if (outcome.unspoken > 0) std::cerr << "owlore-export: " << message << "\n";
  return 0;
}
