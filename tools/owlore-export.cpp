// owlore-export [OPTION]... BOOK [OUTPUT.m4b | OUTPUT.epub | DIRECTORY]
// owlore-export [OPTION]... BOOK... DIRECTORY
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
// Into a DIRECTORY, a whole library: each BOOK in turn, a book whose file is
// already there skipped (unless --replace), an interrupted one resumed, a
// failed one reported and the next one begun, and a summary at the end. So
// the same command, run again after a crash or on several machines at once
// (GNU parallel, a Slurm array job), finishes what is left and nothing twice.
//
// Standard output carries only what was asked for (the voice list). The
// progress goes to standard error: a bar with the time left on a terminal,
// one line per finished chapter otherwise; the log joins it only with
// --verbose, and --quiet leaves only errors. Ctrl+C or SIGTERM stops the
// export cleanly: nothing is left behind. Exits 0 when every audiobook (or
// read-along book) was written or already there, 1 with a one-line message
// for each that was not, 2 on bad usage, 130 when stopped.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string_view>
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
#include "core/image/cover_generator.h"
#include "core/image/vips_support.h"
#include "core/base/text.h"
#include "core/speech/platform_engine.h"
#include "core/speech/voice_choice.h"
#include "core/system/app_dirs.h"
#include "core/system/export_target.h"
#include "core/system/files.h"
#include "core/system/i18n.h"
#include "core/system/log.h"
#include "core/system/temp_file.h"
#include "tools/command_line.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kExitStatus = N_(
    "Exit status:\n"
    "  0    every audiobook (or read-along book) was written, or was already in DIRECTORY\n"
    "  1    one could not be written (the reason is printed); the others were\n"
    "  2    bad usage: an unknown option, a wrong value, a voice that does not exist, a cover that is no picture\n"
    "  130  stopped by Ctrl+C or SIGTERM; nothing was written\n"
    "\n"
    "Example:\n"
    "  owlore-export --voice gmw/en-US --rate 1.2 --cover front.jpg Metamorphosis.epub ~/Audiobooks\n"
    "  owlore-export ~/Books/*.epub ~/Audiobooks\n");

struct Options {
  std::vector<fs::path> books;
  std::optional<fs::path> output;
  bool replace = false;
  std::optional<std::string> voice;
  std::optional<double> rate;
  std::optional<fs::path> cover;
  std::optional<std::string> title;
  std::optional<std::string> author;
  bool list_voices = false;
  bool quiet = false;
  bool verbose = false;
  owlore::ExportFormat format = owlore::ExportFormat::m4b;
  bool subtitles = false;
};

int fail(const std::string& message) {
  std::cerr << "owlore-export: " << owlore::visible_controls(message) << "\n";
  return 1;
}

owlore::cli::Program program(Options& o) {
  return {
      "owlore-export",
      {"[OPTION]... BOOK [OUTPUT.m4b | DIRECTORY]", "[OPTION]... BOOK... DIRECTORY", "--list-voices"},
      _("Renders BOOK (EPUB or text) into an M4B audiobook with its title, author, cover and chapter marks, as "
        "OwLore's window does.\nWithout OUTPUT, or with a directory, the file is named \"TITLE - AUTHOR.m4b\". "
        "Voice and speed are the ones saved in OwLore's settings unless given here.\nInto a DIRECTORY, each BOOK "
        "in turn: one whose file is already there is skipped, an interrupted one resumed, and a failed one does "
        "not stop the others."),
      {
          {"--voice", "", "ID", _("speak with voice ID (see --list-voices; \"auto\" for the book's language)"),
           [&o](const std::string& v) { o.voice = v; }},
          {"--list-voices", "", "", _("print the voices, one \"ID<TAB>NAME\" a line, and exit"),
           [&o](const std::string&) { o.list_voices = true; }},
          {"--rate", "", "R", _("speak R times as fast as normal (0.5 to 3 are usual)"),
           [&o](const std::string& v) { o.rate = owlore::cli::positive_number("--rate", v); }},
          {"--cover", "", "FILE", _("use the picture in FILE (JPEG, PNG, WebP...) as the cover"),
           [&o](const std::string& v) { o.cover = v; }},
          {"--title", "", "T", _("use T as the title instead of the book's"),
           [&o](const std::string& v) { o.title = v; }},
          {"--author", "", "A", _("use A as the author instead of the book's"),
           [&o](const std::string& v) { o.author = v; }},
          {"--format", "", "F",
           _("m4b writes the audiobook (the default); epub writes a read-along book whose text is highlighted as it "
             "is heard"),
           [&o](const std::string& v) {
             if (v != "m4b" && v != "epub") {
               throw owlore::cli::UsageError(
                   owlore::format_text(_("the format must be m4b or epub, not \"%s\""), v.c_str()));
             }
             o.format = v == "epub" ? owlore::ExportFormat::epub : owlore::ExportFormat::m4b;
           }},
          {"--subtitles", "", "", _("also write WebVTT subtitles, one cue a sentence, beside the audiobook"),
           [&o](const std::string&) { o.subtitles = true; }},
          {"--replace", "", "", _("export a book into DIRECTORY also when its file is already there"),
           [&o](const std::string&) { o.replace = true; }},
          {"--quiet", "-q", "", _("print nothing but errors"), [&o](const std::string&) { o.quiet = true; }},
          {"--verbose", "-v", "", _("print the export's log on standard error"),
           [&o](const std::string&) { o.verbose = true; }},
      },
      _(kExitStatus),
  };
}

// Returns the status to exit with at once, or nullopt to go on.
std::optional<int> parse_arguments(int argc, char** argv, Options& options) {
  const owlore::cli::Program usage = program(options);
  std::vector<std::string> positional;
  if (const auto status = owlore::cli::parse(usage, argc, argv, positional)) return status;
  if (options.list_voices) {
    if (!positional.empty()) return owlore::cli::usage_error(usage, _("--list-voices takes no book"));
    return std::nullopt;
  }
  if (options.quiet && options.verbose) {
    return owlore::cli::usage_error(usage, _("--quiet and --verbose exclude each other"));
  }
  if (options.subtitles && options.format != owlore::ExportFormat::m4b) {
    return owlore::cli::usage_error(usage, _("--subtitles goes with the audiobook (--format m4b) only"));
  }
  if (positional.empty()) return owlore::cli::usage_error(usage, _("no book given"));
  if (positional.size() > 1) {
    options.output = positional.back();
    positional.pop_back();
    std::error_code ec;
    if (positional.size() > 1 && !fs::is_directory(*options.output, ec)) {
      return owlore::cli::usage_error(
          usage, owlore::format_text(_("with several books the last argument must be a directory, not %s"),
                                     options.output->c_str()));
    }
  }
  options.books.assign(positional.begin(), positional.end());
  return std::nullopt;
}

// The id the voice list shows for the automatic voice, whose own id is empty.
constexpr std::string_view kAutomaticVoice = "auto";

// Hours of speech must not end in an unwritable output, so the directory is
// tried before the first sentence is spoken.
std::optional<std::string> output_problem(const fs::path& output) {
  std::error_code ec;
  if (fs::is_directory(output, ec)) return _("it is a directory");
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
// per finished chapter otherwise, and one at most every 30 s within a long
// chapter (a log file or a pipe gains nothing from a bar's redraws);
// nothing at all when quiet. Called on the thread that runs
// the export.
//
// A stopped export still reports its end (100 %) on its way out; the bar
// keeps the value it had when Ctrl+C came, so that it does not claim a
// finished export just above "stopped; nothing was written".
class ProgressView {
 public:
  ProgressView(bool quiet, const owlore::Book& book, owlore::CancelToken cancel)
      : quiet_(quiet), terminal_(::isatty(STDERR_FILENO) == 1), book_(book), cancel_(std::move(cancel)) {}

  void show(int percent, const std::string& time_left) {
    if (quiet_ || cancel_.cancelled()) return;
    if (!terminal_) {
      // Without a terminal a line now and then, for a chapter that takes
      // long (or a book that is one chapter), so that a log shows the
      // export going on.
      const auto now = std::chrono::steady_clock::now();
      if (now - last_line_ < kQuietLineInterval) return;
      last_line_ = now;
      std::cerr << "owlore-export: " << percent << "% " << time_left << "\n" << std::flush;
      return;
    }
    _draw(percent, time_left);
  }

  void chapter_spoken(std::size_t chapter) {
    if (quiet_ || terminal_) return;
    last_line_ = std::chrono::steady_clock::now();
    std::cerr << "owlore-export: "
              << owlore::format_text(_("chapter %zu of %zu spoken: %s"), chapter + 1, book_.chapters.size(),
                                     owlore::visible_controls(book_.chapters[chapter].title).c_str())
              << "\n"
              << std::flush;
  }

  // Ends the bar's line, so that what follows starts on a line of its own.
  // An export that was written although a stop came too late to stop it
  // shows its full bar all the same.
  void done(owlore::ExportResult result) {
    if (result == owlore::ExportResult::written && last_ != 100 && drawn_ > 0) _draw(100, {});
    if (terminal_ && drawn_ > 0) std::cerr << "\n";
    drawn_ = 0;
  }

 private:
  static constexpr std::chrono::seconds kQuietLineInterval{30};

  void _draw(int percent, const std::string& time_left) {
    constexpr int width = 30;
    const int filled = std::clamp(percent, 0, 100) * width / 100;
    std::string line = "\r[" + std::string(filled, '#') + std::string(width - filled, '-') + "] " +
                       std::to_string(percent) + "%  " + time_left;
    line.resize(std::max(line.size(), drawn_), ' ');  // wipe what a longer line left
    drawn_ = line.size();
    last_ = percent;
    std::cerr << line << std::flush;
  }

  const bool quiet_;
  const bool terminal_;
  const owlore::Book& book_;
  const owlore::CancelToken cancel_;
  std::size_t drawn_ = 0;
  std::chrono::steady_clock::time_point last_line_ = std::chrono::steady_clock::now();
  int last_ = -1;  // the percentage drawn last
};

// The voice the user named, as the engine takes it; prints the reason and
// returns nullopt when no voice has that id.
std::optional<std::string> known_voice(owlore::SpeechEngine& engine, const std::string& id) {
  if (id == kAutomaticVoice || id.empty()) return std::string();
  for (const owlore::VoiceEntry& voice : engine.get_voices()) {
    if (voice.id == id) return id;
  }
  return std::nullopt;
}

int list_voices(owlore::SpeechEngine& engine) {
  for (const owlore::VoiceEntry& voice : engine.get_voices()) {
    std::cout << (voice.id.empty() ? kAutomaticVoice : std::string_view(voice.id)) << '\t' << voice.name << '\n';
  }
  return 0;
}

// What one book of the command came to.
enum class BookResult { written, skipped, failed, stopped };

// What every book of one command shares.
struct Shared {
  const Options& options;
  const owlore::cli::Program& usage;
  owlore::SpeechEngine& engine;
  const std::optional<std::string>& voice;
  const std::optional<std::string>& cover;
  const owlore::CancelToken& cancel;
};

struct Summary {
  std::size_t written = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;

  void add(BookResult result) {
    if (result == BookResult::written) ++written;
    if (result == BookResult::skipped) ++skipped;
    if (result == BookResult::failed) ++failed;
  }
  // "3 books: 1 written, 1 already there, 1 failed"
  std::string text() const {
    const std::size_t books = written + skipped + failed;
    return owlore::format_text(NG_("%zu book: %zu written, %zu already there, %zu failed",
                                   "%zu books: %zu written, %zu already there, %zu failed", books),
                               books, written, skipped, failed);
  }
};

// Exports one book into the output the command names: a file, a directory
// or the current one.
BookResult export_book_file(const Shared& shared, const fs::path& book_path) {
  const Options& options = shared.options;
  const bool several = options.books.size() > 1;
  // With several books a failure names its book, so that the summary's
  // count can be traced.
  const auto failed = [&](const std::string& message) {
    fail(several ? book_path.string() + ": " + message : message);
    return BookResult::failed;
  };
  if (!options.quiet) owlore::cli::say_reading(shared.usage, book_path);
  owlore::ParsedBook book = owlore::MetadataParser::parse_book(book_path);
  if (shared.cancel.cancelled()) return BookResult::stopped;
  if (book.chapters.empty()) {
    return failed(owlore::format_text(_("%s has no chapters (it could not be read): %s"), book_path.c_str(),
                                      book.problem.c_str()));
  }
  if (options.title) book.title = owlore::collapse_whitespace(owlore::clean_text(*options.title));
  if (options.author) book.author = owlore::collapse_whitespace(owlore::clean_text(*options.author));

  fs::path output = options.output.value_or(fs::path("."));
  std::error_code ec;
  const bool into_directory = options.output && fs::is_directory(output, ec);
  if (!options.output || into_directory) {
    output /= owlore::default_export_file_name(book.title, book.author,
                                               options.format == owlore::ExportFormat::epub ? ".epub" : ".m4b");
  }
  // A file that is there was put there whole (an export renames its file
  // into place only when it is complete), so a library run again goes on
  // with the books that are not.
  if (into_directory && !options.replace && fs::exists(output, ec)) {
    if (!options.quiet) {
      std::cerr << "owlore-export: "
                << owlore::format_text(_("skipped %s: %s is already there"),
                                       owlore::visible_controls(book_path.string()).c_str(),
                                       owlore::visible_controls(output.string()).c_str())
                << "\n";
    }
    return BookResult::skipped;
  }
  try {
    output = owlore::resolve_export_target(output);
  } catch (const owlore::ExportTargetError& e) {
    return failed(owlore::format_text(_("cannot write %s: %s"), output.c_str(), e.reason().c_str()));
  }
  if (const auto problem = output_problem(output)) {
    return failed(owlore::format_text(_("cannot write %s: %s"), output.c_str(), problem->c_str()));
  }

  owlore::ExportRequest request;
  const auto settings =
      owlore::Store::load_json(owlore::data_dir_for("OwLore") / "settings.json", owlore::DEFAULT_SETTINGS);
  std::tie(request.voice_id, request.rate_val) = owlore::voice_and_rate(settings);
  if (shared.voice) request.voice_id = *shared.voice;
  if (options.rate) request.rate_val = *options.rate;
  request.output_path = output.string();
  request.format = options.format;
  request.subtitles = options.subtitles;
  request.title = book.title;
  request.author = book.author;
  if (shared.cover) {
    request.cover_bytes = shared.cover;
  } else {
    try {
      std::optional<owlore::CandidatePicture> first = owlore::first_candidate_picture(book_path, book.covers);
      request.cover_bytes = owlore::first_export_cover(first ? std::optional(std::move(first->bytes)) : std::nullopt,
                                                       std::nullopt, book.title, book.author);
    } catch (const std::exception& e) {
      std::cerr << "owlore-export: " << owlore::format_text(_("no cover: %s"), e.what()) << "\n";
    }
  }
  request.book = owlore::Book::from_parsed(std::move(book), book_path.string());

  shared.engine.set_book_language(owlore::book_language(request.book->language, request.book->sentences));
  ProgressView view(options.quiet, *request.book, shared.cancel);
  request.chapter_spoken = [&view](std::size_t chapter) { view.chapter_spoken(chapter); };
  request.resumed = [&options, &output](int percent) {
    if (options.quiet) return;
    std::cerr << "owlore-export: " << owlore::visible_controls(output.string()) << ": "
              << owlore::format_text(_("Resuming the export (%d %% done before)"), percent) << "\n"
              << std::flush;
  };
  const owlore::ExportOutcome outcome = owlore::run_export_job(
      shared.engine, request,
      [&view](int percent, const std::string& time_left) { view.show(percent, time_left); }, shared.cancel);
  view.done(outcome.result);

  if (outcome.result == owlore::ExportResult::cancelled) return BookResult::stopped;
  const std::string message = owlore::export_end_message(outcome);
  if (outcome.result != owlore::ExportResult::written) return failed(message);
  if (outcome.unspoken > 0) {
    std::cerr << "owlore-export: " << owlore::visible_controls(message) << "\n";
  } else if (!options.quiet) {
    std::cerr << "owlore-export: "
              << owlore::format_text(_("written %s"), owlore::visible_controls(output.string()).c_str()) << "\n";
  }
  return BookResult::written;
}

}  // namespace

int main(int argc, char** argv) {
  owlore::init_translations();
  Options options;
  if (const auto status = parse_arguments(argc, argv, options)) return *status;
  owlore::set_log_shown(options.verbose);
  const owlore::cli::Program usage = program(options);
  // Speech on every core; no playback here wants a process of its own.
  const auto engine = owlore::make_platform_engine(std::max(1u, std::thread::hardware_concurrency()));
  if (options.list_voices) return list_voices(*engine);

  // What can be refused without reading the book is refused first.
  std::optional<std::string> voice;
  if (options.voice && !(voice = known_voice(*engine, *options.voice))) {
    return owlore::cli::usage_error(
        usage, owlore::format_text(_("there is no voice \"%s\"; owlore-export --list-voices lists the voices"),
                                   options.voice->c_str()));
  }
  std::optional<std::string> cover;
  if (options.cover) {
    std::string bytes;
    try {
      bytes = owlore::read_whole_file(*options.cover);
    } catch (const std::system_error& e) {
      return owlore::cli::usage_error(usage, owlore::format_text(_("cannot read the cover %s: %s"),
                                                                 options.cover->c_str(), e.code().message().c_str()));
    }
    try {
      cover = owlore::CoverGenerator::picked_cover(bytes);
    } catch (const owlore::ImageError&) {
      return owlore::cli::usage_error(
          usage, owlore::format_text(_("the cover %s is not a picture"), options.cover->c_str()));
    }
  }

  owlore::remove_stale_temp_files();
  const owlore::CancelToken cancel = owlore::CancelToken::make();
  cancel_on_signals(cancel);

  const Shared shared{options, usage, *engine, voice, cover, cancel};
  Summary summary;
  for (const fs::path& book : options.books) {
    const BookResult result = export_book_file(shared, book);
    if (result == BookResult::stopped) {
      std::cerr << "owlore-export: " << _("stopped; nothing was written") << "\n";
      return 130;
    }
    summary.add(result);
  }
  if (options.books.size() > 1 && (!options.quiet || summary.failed > 0)) {
    std::cerr << "owlore-export: " << summary.text() << "\n";
  }
  return summary.failed > 0 ? 1 : 0;
}
