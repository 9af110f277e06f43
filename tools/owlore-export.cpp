// owlore-export BOOK OUTPUT.m4b [--voice ID] [--rate R]
//
// Renders a book (EPUB or text) into an M4B audiobook without opening the
// window: the book's title and author as tags, its first cover candidate
// watermarked (or a text cover), and one chapter mark per chapter. Voice and
// speed default to the saved settings of the application, else to the
// engine's own voice at normal speed. The export's log goes to standard
// output, progress and failures to standard error. Exits 0 when the
// audiobook was written, 1 with a one-line message otherwise, 2 on bad usage.

#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/m4b_export.h"
#include "core/image/cover_generator.h"
#include "core/metadata/metadata_parser.h"
#include "core/speech/platform_engine.h"
#include "core/system/app_dirs.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage = "usage: owlore-export BOOK OUTPUT.m4b [--voice ID] [--rate R]";

struct Options {
  fs::path book;
  fs::path output;
  std::optional<std::string> voice;
  std::optional<double> rate;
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
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--voice" || arg == "--rate") && i + 1 < argc) {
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
  if (positional.size() != 2) {
    std::cerr << kUsage << "\n";
    return std::nullopt;
  }
  options.book = positional[0];
  options.output = positional[1];
  return options;
}

// The voice and speed that the application saved, where they are usable.
void apply_saved_settings(std::string& voice, double& rate) {
  std::ifstream in(owlore::data_dir_for("OwLore") / "settings.json");
  if (!in) return;
  const nlohmann::json settings = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!settings.is_object()) return;
  if (const auto it = settings.find("voice"); it != settings.end() && it->is_string()) voice = *it;
  if (const auto it = settings.find("rate_val"); it != settings.end() && it->is_number()) {
    const double value = it->get<double>();
    if (std::isfinite(value) && value > 0.0) rate = value;
  }
}

// Hours of speech must not end in an unwritable output, so the directory is
// tried before the first sentence is spoken.
std::optional<std::string> output_problem(const fs::path& output) {
  std::error_code ec;
  if (fs::is_directory(output, ec)) return "it is a directory";
  const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
  std::string probe = (dir / ".owlore-export-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

std::optional<std::string> cover_for(const owlore::ParsedBook& book) {
  if (!book.covers.empty()) return owlore::CoverGenerator::apply_watermark(book.covers.front());
  try {
    return owlore::CoverGenerator::generate_image_bytes(book.title, book.author);
  } catch (const std::exception& e) {
    std::cerr << "owlore-export: no cover: " << e.what() << "\n";
    return std::nullopt;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_arguments(argc, argv);
  if (!options) return 2;

  std::string voice;
  double rate = 1.0;
  apply_saved_settings(voice, rate);
  if (options->voice) voice = *options->voice;
  if (options->rate) rate = *options->rate;

  if (const auto problem = output_problem(options->output)) {
    return fail("cannot write " + options->output.string() + ": " + *problem);
  }
  owlore::ParsedBook book = owlore::MetadataParser::parse_book(options->book);
  if (book.chapters.empty()) return fail(options->book.string() + " has no chapters (it could not be read)");

  const std::optional<std::string> cover = cover_for(book);
  const auto engine = owlore::make_platform_engine();
  int last = -1;
  const auto progress = [&last](int percent) {
    if (percent == last) return;
    last = percent;
    std::cerr << "owlore-export: " << percent << "%\n";
  };
  try {
    switch (owlore::export_m4b(*engine, book.chapters, voice, rate, options->output.string(), book.title,
                               book.author, cover, progress)) {
      case owlore::ExportResult::written:
        return 0;
      case owlore::ExportResult::nothing_to_speak:
        return fail(options->book.string() + " has no text to speak");
      case owlore::ExportResult::failed:
        break;
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return fail("cannot write " + options->output.string() + " (the log above says why)");
}
