// owlore-say: reads lines aloud through the AudioPlayer with this platform's
// speech engine and player, one sentence per line, reporting each line as it
// is heard. A way to hear the playback pipeline without the application.
//
//   owlore-say [--voice ID] [--rate FACTOR] [--start N] [FILE]   lines of FILE, or standard input
//   owlore-say --voices                                          the voice list
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/audio/audio_player.h"
#include "core/metadata/book.h"
#include "core/speech/platform_engine.h"

int main(int argc, char** argv) {
  std::string voice, file;
  double rate = 1.0;
  int start = 0;
  bool list_voices = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--voices") {
      list_voices = true;
    } else if (arg == "--voice" && i + 1 < argc) {
      voice = argv[++i];
    } else if (arg == "--rate" && i + 1 < argc) {
      rate = std::atof(argv[++i]);
    } else if (arg == "--start" && i + 1 < argc) {
      start = std::atoi(argv[++i]);
    } else if (arg == "-h" || arg == "--help" || (!arg.empty() && arg[0] == '-' && arg != "-")) {
      std::cerr << "usage: owlore-say [--voice ID] [--rate FACTOR] [--start N] [FILE]\n"
                   "       owlore-say --voices\n";
      return arg == "-h" || arg == "--help" ? 0 : 2;
    } else {
      file = arg;
    }
  }

  owlore::AudioPlayer player(owlore::make_platform_engine());
  if (list_voices) {
    for (const auto& v : player.get_voice_list()) std::cout << v.id << '\t' << v.name << '\n';
    return 0;
  }

  std::vector<std::string> lines;
  std::ifstream in_file;
  if (!file.empty() && file != "-") {
    in_file.open(file);
    if (!in_file) {
      std::cerr << "owlore-say: cannot read " << file << '\n';
      return 1;
    }
  }
  std::istream& in = in_file.is_open() ? in_file : std::cin;
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  owlore::SequenceCallbacks callbacks;
  callbacks.on_prog = [&](int i) {
    std::lock_guard lock(mutex);
    std::cout << '[' << i << "] " << lines[static_cast<std::size_t>(i)] << std::endl;
  };
  callbacks.on_fin = [&] {
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  };
  std::cerr << "player: " << owlore::AudioPlayer::default_player_command() << '\n';
  player.start_sequence(owlore::Book::from_chapters({{"", lines}}), start, voice, rate, callbacks);
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
  return 0;
}
