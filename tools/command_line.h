// The command-line conventions the tools share: one table of options per
// program, from which both the parsing and the usage text come, so that an
// option is added with one line; --help and -h print the whole usage on
// standard output, --version the version; a wrong option or argument prints
// a reason and the usage on standard error with exit status 2.
//
// The texts are the user's language (core/system/i18n.h): a program calls
// init_translations first and gives its table translated texts; the option
// names and their values' names stay as they are typed.
//
// Header only: every tools/NAME.cpp becomes a program of its own.
#pragma once

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/system/app_dirs.h"
#include "core/system/i18n.h"

namespace owlore::cli {

// Thrown by an option's handler or the program for an unusable argument;
// what() is the reason shown above the usage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Option {
  std::string_view name;        // "--voice"
  std::string_view short_name;  // "-v", or empty
  std::string_view value;       // what the option takes ("ID"), empty for a switch
  std::string_view help;        // one line
  // Takes the value (empty for a switch); throws UsageError when it is unusable.
  std::function<void(const std::string& value)> take;
};

struct Program {
  std::string_view name;                   // "owlore-export"
  std::vector<std::string_view> synopsis;  // what follows the name, one line per form
  std::string_view description;            // a paragraph
  std::vector<Option> options;             // without --help and --version, which every program has
  std::string_view epilogue;               // exit statuses, examples
};

// How many columns text takes on a terminal: a wide (East Asian) letter two.
inline std::size_t columns(std::string_view text) {
  std::size_t n = 0;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    n += g_unichar_iswide(g_utf8_get_char(p)) ? 2 : 1;
  }
  return n;
}

// The usage lines: "usage: NAME FORM" for each form.
inline std::string synopsis(const Program& program) {
  std::string text;
  // TRANSLATORS: Begins the first line of a tool's usage, as in "usage: owlore-say [FILE]"; keep the blank.
  const std::string lead = _("usage: ");
  for (std::size_t i = 0; i < program.synopsis.size(); ++i) {
    text += i == 0 ? lead : std::string(columns(lead), ' ');
    text += std::string(program.name) + " " + std::string(program.synopsis[i]) + "\n";
  }
  return text;
}

// What --help prints: the usage lines, what the program does, every option
// and the epilogue.
inline std::string usage(const Program& program) {
  std::string text = synopsis(program);
  text += "\n" + std::string(program.description) + "\n\n" + _("Options:") + "\n";
  std::vector<std::pair<std::string, std::string_view>> rows;
  for (const Option& option : program.options) {
    std::string left = option.short_name.empty() ? "    " : std::string(option.short_name) + ", ";
    left += option.name;
    if (!option.value.empty()) left += " " + std::string(option.value);
    rows.emplace_back(std::move(left), option.help);
  }
  rows.emplace_back("-h, --help", _("print this help and exit"));
  rows.emplace_back("    --version", _("print the version and exit"));
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& [left, help] : rows) {
    text += "  " + left + std::string(width - left.size() + 2, ' ') + std::string(help) + "\n";
  }
  if (!program.epilogue.empty()) text += "\n" + std::string(program.epilogue);
  return text;
}

// text as a finite number above zero; throws UsageError naming option otherwise.
inline double positive_number(std::string_view option, const std::string& text) {
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0.0) {
    throw UsageError(
        format_text(_("%s must be a positive number, not \"%s\""), std::string(option).c_str(), text.c_str()));
  }
  return value;
}

// Prints the reason and the usage lines on standard error, with a pointer to
// --help for the rest; returns the exit status of bad usage.
inline int usage_error(const Program& program, const std::string& reason) {
  const std::string name(program.name);
  std::fprintf(stderr, "%s: %s\n%s", name.c_str(), reason.c_str(), synopsis(program).c_str());
  std::fprintf(stderr, _("Try \"%s --help\" for more information.\n"), name.c_str());
  return 2;
}

// Says on standard error that a text book large enough to take a moment
// to read (a few seconds at the most, for the largest the reader takes) is
// being read, so that a quiet terminal is not taken for a hang. Nothing for
// a small file, an EPUB (whose size says little) or what is no file.
inline void say_reading(const Program& program, const std::filesystem::path& book) {
  constexpr std::uintmax_t kLargeText = std::uintmax_t{8} << 20;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(book, ec)) return;
  const std::uintmax_t size = std::filesystem::file_size(book, ec);
  std::string extension = book.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ec || size < kLargeText || extension == ".epub") return;
  std::fprintf(stderr, _("%s: reading %s (%ju MiB of text)...\n"), std::string(program.name).c_str(),
               visible_controls(book.string()).c_str(), size >> 20);
}

// Parses argv by program's table into the options' handlers and positional,
// which receives every other argument ("--" ends the options; "-" alone is
// an argument). A value follows its option as the next argument or after
// "=". Returns the status to exit with at once (0 after --help or
// --version, 2 after a usage error, printed), or nullopt to go on.
inline std::optional<int> parse(const Program& program, int argc, char** argv, std::vector<std::string>& positional) {
  bool options_end = false;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (options_end || arg == "-" || !arg.starts_with("-")) {
        positional.push_back(arg);
        continue;
      }
      if (arg == "--") {
        options_end = true;
        continue;
      }
      if (arg == "--help" || arg == "-h") {
        std::fputs(usage(program).c_str(), stdout);
        return 0;
      }
      if (arg == "--version") {
        std::printf("%s %s\n", std::string(program.name).c_str(), get_app_version().c_str());
        return 0;
      }
      const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
      const std::string name = arg.substr(0, equals);
      const Option* found = nullptr;
      for (const Option& option : program.options) {
        if (name == option.name || (!option.short_name.empty() && name == option.short_name)) found = &option;
      }
      if (!found) throw UsageError(format_text(_("unknown option %s"), name.c_str()));
      std::string value;
      if (found->value.empty()) {
        if (equals != std::string::npos) throw UsageError(format_text(_("%s takes no value"), name.c_str()));
      } else if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        throw UsageError(format_text(_("%s needs %s"), name.c_str(), std::string(found->value).c_str()));
      }
      found->take(value);
    }
  } catch (const UsageError& e) {
    return usage_error(program, e.what());
  }
  return std::nullopt;
}

}  // namespace owlore::cli
