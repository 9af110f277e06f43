// owlore-say: reads lines aloud through the AudioPlayer with this platform's
// speech engine and player, one sentence per line, reporting each line as it
// is heard. A way to hear the playback pipeline without the application.
//
//   owlore-say [--voice ID] [--rate FACTOR] [--start N] [FILE]   lines of FILE, or standard input
//   owlore-say --voices                                          the voice list
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/audio/audio_player.h"
#include "core/base/text.h"
#include "core/metadata/book.h"
#include "core/speech/platform_engine.h"
#include "core/system/log.h"
#include "tools/command_line.h"

namespace {

// The handlers in program() fill this while the command line is parsed, and main() reads it only
// afterwards. The initial values are what a run without options uses.
struct Options {
  std::string voice;
  double rate = 1.0;
  int start = 0;
  bool list_voices = false;
};

// The handlers keep a reference to o, so the Options must outlive the Program returned here.
// main() declares them in that order.
owlore::cli::Program program(Options& o) {
  return {
      "owlore-say",
      {"[--voice ID] [--rate FACTOR] [--start N] [FILE]", "--voices"},
      _("Reads the lines of FILE (or standard input, also for \"-\") aloud through OwLore's player, one sentence a "
        "line,\nand prints each line as it is heard. Blank lines give a short pause."),
      {
          {"--voice", "", "ID", _("speak with voice ID (see --voices; default: the automatic voice)"),
           [&o](const std::string& v) { o.voice = v; }},
          {"--rate", "", "FACTOR", _("speak FACTOR times as fast as normal"),
           [&o](const std::string& v) { o.rate = owlore::cli::positive_number("--rate", v); }},
          {"--start", "", "N", _("begin at line N (counted from 0)"),
           [&o](const std::string& v) {
             // from_chars stops at the first character that is no digit, so end must be checked
             // too: "12x" gives 12 but leaves end at the x and is refused. "-3" parses and fails
             // on n < 0, while an empty text or a number too large for int fails through ec.
             int n = -1;
             const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
             if (ec != std::errc() || end != v.data() + v.size() || n < 0) {
               throw owlore::cli::UsageError(
                   owlore::format_text(_("--start must be a line number, not \"%s\""), v.c_str()));
             }
             o.start = n;
           }},
          {"--voices", "", "", _("print the voices, one \"ID<TAB>NAME\" a line, and exit"),
           [&o](const std::string&) { o.list_voices = true; }},
      },
      _("Exit status:\n"
        "  0  every line was read\n"
        "  1  FILE cannot be read\n"
        "  2  bad usage\n"
        "\n"
        "Example:\n"
        "  printf 'Hello.\\n\\nThis is OwLore reading aloud.\\n' | owlore-say --voice gmw/en-US --rate 1.3\n"),
  };
}

}  // namespace

int main(int argc, char** argv) {
  owlore::init_translations();
  Options options;
  const owlore::cli::Program usage = program(options);
  std::vector<std::string> positional;
  if (const auto status = owlore::cli::parse(usage, argc, argv, positional)) return *status;
  if (positional.size() > 1) return owlore::cli::usage_error(usage, _("one file at a time"));
  const std::string file = positional.empty() ? std::string() : positional.front();
  // These names bind by position, not by name, so they must follow the order of the fields in
  // Options.
  const auto& [voice, rate, start, list_voices] = options;

  owlore::AudioPlayer player(owlore::make_platform_engine());
  if (list_voices) {
    for (const auto& v : player.get_voice_list()) std::cout << v.id << '\t' << v.name << '\n';
    return 0;
  }

  std::vector<std::string> lines;
  std::ifstream in_file;
  // For standard input in_file stays closed, which is how the choice of stream below tells the two
  // cases apart.
  if (!file.empty() && file != "-") {
    in_file.open(file);
    if (!in_file) {
      std::cerr << "owlore-say: " << owlore::format_text(_("cannot read %s"), file.c_str()) << '\n';
      return 1;
    }
  }
  std::istream& in = in_file.is_open() ? in_file : std::cin;
  // Blank lines are kept, so that an index into lines is also the line number counted from 0: "a",
  // "", "b" puts b at 2.
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  owlore::SequenceCallbacks callbacks;
  // lines must stay unchanged during playback, since i indexes it here. endl flushes, so a line
  // shows up when it is reported even if output is piped.
  callbacks.on_prog = [&](int i) {
    std::lock_guard lock(mutex);
    std::cout << '[' << i << "] " << owlore::visible_controls(lines[static_cast<std::size_t>(i)]) << std::endl;
  };
  // Setting done and notifying under the mutex keeps main() from leaving, and destroying finished,
  // before the notification is made.
  callbacks.on_fin = [&] {
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  };
  owlore::log_line("player: " + owlore::AudioPlayer::default_player_command());
  // The chapter gets its own copy of lines, as on_prog still reads the original.
  player.start_sequence(owlore::Book::from_chapters({{"", lines}}), start, voice, rate, callbacks);
  // Locked only after the start, so a callback that comes during start_sequence() is not blocked
  // by main().
  std::unique_lock lock(mutex);
  // Waiting releases the mutex, which lets on_prog print. Testing done covers a sequence that
  // finished before the wait began, as well as spurious wakeups.
  finished.wait(lock, [&] { return done; });
  return 0;
}
