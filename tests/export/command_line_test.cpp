// The command-line tools as users meet them: every option, the exit
// statuses, and what reaches standard output and standard error with and
// without a terminal (a pseudo-terminal here, as a terminal emulator gives).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <nlohmann/json.hpp>

#include "core/system/app_dirs.h"
#include "core/system/process.h"
#include "tests/export/export_support.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;

ProcessResult run_tool(const std::string& tool, std::vector<std::string> args) {
  args.insert(args.begin(), (resource_dir() / tool).string());
  ProcessOptions options;
  options.capture_output = true;
  return Process::run(args, options);
}

// A run whose standard error (and input) is a pseudo-terminal, while
// standard output goes to a file, so that the two can be told apart.
struct TerminalRun {
  int exit_code = -1;
  std::string terminal;  // what standard error showed
  std::string out;
};

// interrupt_when, given, is asked after each read what the terminal has
// shown so far; the first time it says yes, Ctrl+C is typed on the terminal,
// which interrupts the program and every process it started, as in a shell.
TerminalRun run_on_terminal(const std::string& tool, const std::vector<std::string>& args, const fs::path& out_file,
                            const std::function<bool(const std::string&)>& interrupt_when = {}) {
  std::vector<std::string> argv{(resource_dir() / tool).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    std::vector<char*> c_args;
    for (std::string& a : argv) c_args.push_back(a.data());
    c_args.push_back(nullptr);
    ::execv(c_args[0], c_args.data());
    ::_exit(127);
  }
  TerminalRun run;
  char buffer[4096];
  bool interrupted = false;
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.terminal.append(buffer, static_cast<std::size_t>(n));
      if (interrupt_when && !interrupted && interrupt_when(run.terminal)) {
        interrupted = true;
        [[maybe_unused]] const ssize_t written = ::write(master, "\x03", 1);
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program and its children have closed the terminal
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = test::read_file(out_file);
  return run;
}

class CommandLine : public testing::Test {
 protected:
  test::Scratch scratch;
  test::ScopedEnv data_home{"XDG_DATA_HOME", (scratch / "data").string()};

  fs::path text_book() {
    const fs::path book = scratch / "Quiet Morning - Ann Author.txt";
    test::write_file(book, "The sun rose over the hills.\n\nBirds began to sing.\n");
    return book;
  }
};

// --help and --version on standard output with status 0; every wrong use on
// standard error with the usage and status 2, before any work is done.
TEST_F(CommandLine, EveryToolFollowsTheConventionsForHelpVersionAndWrongUse) {
  const std::string book = text_book().string();
  const fs::path not_a_picture = scratch / "cover.png";
  test::write_file(not_a_picture, "this is text, not a picture\n");
  const std::string jpeg = test::make_jpeg();
  const fs::path truncated = scratch / "half.jpg";
  test::write_file(truncated, jpeg.substr(0, jpeg.size() / 2));
  const std::string version = get_app_version();
  const struct {
    const char* tool;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> out;  // each must appear; empty: nothing at all on standard output
    std::vector<std::string> err;  // each must appear; empty: nothing at all on standard error
  } cases[] = {
      {"owlore-export", {"--help"}, 0,
       {"usage: owlore-export [OPTION]... BOOK", "--voice ID", "--list-voices", "--rate R", "--cover FILE",
        "--title T", "--author A", "--replace", "BOOK... DIRECTORY", "-q, --quiet", "-v, --verbose", "--version",
        "130", "Example:"},
       {}},
      {"owlore-export", {"-h"}, 0, {"usage: owlore-export", "Exit status:"}, {}},
      {"owlore-export", {"--version"}, 0, {"owlore-export " + version + "\n"}, {}},
      {"owlore-export", {"--bogus", book}, 2, {}, {"unknown option --bogus", "usage: owlore-export", "--help"}},
      {"owlore-export", {}, 2, {}, {"no book given", "usage: owlore-export"}},
      // Several books go into a directory.
      {"owlore-export", {book, "a.m4b", "b.m4b"}, 2, {}, {"with several books the last argument must be a directory, not b.m4b"}},
      {"owlore-export", {book, "--rate", "fast"}, 2, {}, {"--rate must be a positive number, not \"fast\""}},
      {"owlore-export", {book, "--rate", "0"}, 2, {}, {"--rate must be a positive number"}},
      {"owlore-export", {book, "--rate"}, 2, {}, {"--rate needs R"}},
      {"owlore-export", {book, "--quiet=yes"}, 2, {}, {"--quiet takes no value"}},
      {"owlore-export", {book, "-q", "-v"}, 2, {}, {"--quiet and --verbose exclude each other"}},
      {"owlore-export", {"--list-voices", book}, 2, {}, {"--list-voices takes no book"}},
      {"owlore-export", {"--voice", "xx/none", book}, 2, {}, {"there is no voice \"xx/none\"", "--list-voices"}},
      {"owlore-export", {"--voice=xx/none", book}, 2, {}, {"there is no voice \"xx/none\""}},
      {"owlore-export", {"--cover", not_a_picture.string(), book}, 2, {}, {not_a_picture.string() + " is not a picture"}},
      {"owlore-export", {"--cover", truncated.string(), book}, 2, {}, {truncated.string() + " is not a picture"}},
      {"owlore-export", {"--cover", (scratch / "missing.jpg").string(), book}, 2, {},
       {"cannot read the cover " + (scratch / "missing.jpg").string()}},
      {"owlore-export", {"--list-voices"}, 0, {"auto\tAutomatic (the book's language)\n", "\ngmw/en-US\t"}, {}},
      {"owlore-inspect", {"--help"}, 0, {"usage: owlore-inspect BOOK", "--speech", "--voice ID", "Example:"}, {}},
      {"owlore-inspect", {"-h"}, 0, {"usage: owlore-inspect"}, {}},
      {"owlore-inspect", {"--version"}, 0, {"owlore-inspect " + version + "\n"}, {}},
      {"owlore-inspect", {}, 2, {}, {"no book given", "usage: owlore-inspect"}},
      {"owlore-inspect", {"--bogus", book}, 2, {}, {"unknown option --bogus"}},
      {"owlore-inspect", {book, book}, 2, {}, {"one book at a time"}},
      {"owlore-inspect", {"--voice", "gmw/en-US", book}, 2, {}, {"--voice is for --speech"}},
      {"owlore-inspect", {book}, 0, {"{\"title\":\"Quiet Morning\",\"author\":\"Ann Author\""}, {}},
      {"owlore-inspect", {"--speech", "--voice", "gmw/en-US", "--", book}, 0,
       {"\"voice\":\"gmw/en-US\",\"speech\":\"Birds began to sing.\""}, {}},
      {"owlore-say", {"--help"}, 0, {"usage: owlore-say", "--voices", "--start N", "Example:"}, {}},
      {"owlore-say", {"-h"}, 0, {"usage: owlore-say"}, {}},
      {"owlore-say", {"--version"}, 0, {"owlore-say " + version + "\n"}, {}},
      {"owlore-say", {"--bogus"}, 2, {}, {"unknown option --bogus", "usage: owlore-say"}},
      {"owlore-say", {"--rate", "-1"}, 2, {}, {"--rate must be a positive number"}},
      {"owlore-say", {"--start", "x"}, 2, {}, {"--start must be a line number, not \"x\""}},
      {"owlore-say", {"a.txt", "b.txt"}, 2, {}, {"one file at a time"}},
      {"owlore-say", {(scratch / "missing.txt").string()}, 1, {}, {"cannot read " + (scratch / "missing.txt").string()}},
      {"owlore-say", {"--voices"}, 0, {"\ngmw/en-US\t"}, {}},
  };
  for (const auto& c : cases) {
    std::string name = c.tool;
    for (const std::string& a : c.args) name += " " + a;
    SCOPED_TRACE(name);
    const ProcessResult r = run_tool(c.tool, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
    for (const std::string& part : c.out) EXPECT_NE(r.out.find(part), std::string::npos) << r.out.substr(0, 2000);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
    for (const std::string& part : c.err) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(scratch / "Quiet Morning - Ann Author.m4b"));
}

// The options that change the audiobook: a cover of one's own, a title and
// author as typed (trimmed, inner blanks made one), a voice by its id.
// owlore-inspect writes its JSON itself: every escape JSON requires, the
// rest as it stands, exactly as the JSON library would write it. (The
// controls a book holds never reach it: the reader takes them out.)
TEST_F(CommandLine, InspectWritesTheJsonTheLibraryWould) {
  const fs::path book = scratch / "escapes.txt";
  test::write_file(book, "Tab\there \"quoted\" back\\slash, a bell\x07 and an escape\x1B here. "
                         "Ünïcödé 日本語。\nA long line "
                         "of plain words to go past eight bytes at a time\\\"\t\x01" ".\r\n");
  const ProcessResult run = run_tool("owlore-inspect", {book.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(run.out);
  EXPECT_EQ(run.out, parsed.dump() + "\n");
  const std::vector<std::string> sentences = parsed["chapters"][0]["sentences"];
  ASSERT_EQ(sentences.size(), 4u);
  EXPECT_EQ(sentences[0], "Tab\there \"quoted\" back\\slash, a bell and an escape here. ");
  EXPECT_EQ(sentences[1], "Ünïcödé 日本語。");
  EXPECT_EQ(sentences[3], "A long line of plain words to go past eight bytes at a time\\\"\t.");
}

TEST_F(CommandLine, ExportTakesCoverTitleAuthorAndVoice) {
  const fs::path book = text_book();
  const fs::path cover = scratch / "front.jpg";
  test::write_file(cover, test::make_jpeg());
  fs::create_directory(scratch / "shelf");
  const ProcessResult r = run_tool(
      "owlore-export", {"--quiet", "--rate", "3", "--voice", "gmw/en-US", "--cover", cover.string(), "--title",
                        "  The \t Long  Walk ", "--author", "Bo\u00a0 Writer\n", book.string(),
                        (scratch / "shelf").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const fs::path written = scratch / "shelf" / "The Long Walk - Bo Writer.m4b";
  const auto info = test::probe(written);
  ASSERT_FALSE(info.is_null());
  EXPECT_EQ(info["format"]["tags"]["title"], "The Long Walk");
  EXPECT_EQ(info["format"]["tags"]["artist"], "Bo Writer");
  // ffmpeg's 96-pixel picture is enlarged to the smallest cover, 300
  // pixels; the book's own text cover would be 600.
  int cover_width = 0;
  for (const auto& stream : info["streams"]) {
    if (stream["disposition"]["attached_pic"] == 1) cover_width = stream["width"].get<int>();
  }
  EXPECT_EQ(cover_width, 300) << info["streams"].dump();
}

// On a terminal the progress is one bar redrawn in place, with the time
// left, and no log line; --verbose adds the log, --quiet leaves nothing.
// Standard output stays empty throughout.
TEST_F(CommandLine, ExportShowsABarOnATerminalAndTheLogOnlyWhenVerbose) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "This is sentence number " + std::to_string(i) + " of a short book.\n";
  const fs::path book = scratch / "Bar - Test.txt";
  test::write_file(book, text);
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool bar;
    bool log;
  } cases[] = {
      {"plain", {}, true, false},
      {"verbose", {"--verbose"}, true, true},
      {"quiet", {"-q"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = scratch / (std::string(c.name) + ".m4b");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--rate", "3", book.string(), output.string()});
    const TerminalRun run = run_on_terminal("owlore-export", args, scratch / "stdout.txt");
    EXPECT_EQ(run.exit_code, 0) << run.terminal;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.terminal.find("\r[##############################] 100%") != std::string::npos, c.bar)
        << run.terminal;
    EXPECT_EQ(run.terminal.find("[DEBUG-") != std::string::npos, c.log) << run.terminal.substr(0, 2000);
    EXPECT_EQ(run.terminal.find("chapter 1 of 1"), std::string::npos) << run.terminal;
    if (!c.bar && !c.log) {
      EXPECT_EQ(run.terminal, "");
    }
    EXPECT_TRUE(fs::is_regular_file(output));
  }
}

// Ctrl+C typed on the terminal in the middle of an export: the bar stays at
// the value it had, rather than jumping to 100 % on the export's way out,
// and the line after it says that nothing was written.
TEST_F(CommandLine, ExportStoppedByCtrlCKeepsTheBarWhereItWas) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "This is sentence number " + std::to_string(i) + " of a longer book.\n";
  const fs::path book = scratch / "Stopped - Test.txt";
  test::write_file(book, text);
  const fs::path output = scratch / "stopped.m4b";
  // Once the bar has moved past its start, so that the value it keeps can be told from 0 and 100.
  const std::regex moved(R"(\r\[[#-]{30}\] ([1-9]|[1-7][0-9])%)");
  const TerminalRun run = run_on_terminal("owlore-export", {book.string(), output.string()}, scratch / "stdout.txt",
                                          [&](const std::string& shown) { return std::regex_search(shown, moved); });
  EXPECT_EQ(run.exit_code, 130) << run.terminal;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(output));
  // Every state the bar was drawn in, in order; the last one stands above the closing line.
  std::vector<int> drawn;
  const std::regex bar(R"(\r\[[#-]{30}\] (\d+)%)");
  for (auto it = std::sregex_iterator(run.terminal.begin(), run.terminal.end(), bar); it != std::sregex_iterator(); ++it) {
    drawn.push_back(std::stoi((*it)[1]));
  }
  ASSERT_FALSE(drawn.empty()) << run.terminal;
  EXPECT_GT(drawn.back(), 0) << run.terminal;
  EXPECT_LT(drawn.back(), 85) << run.terminal;
  const std::size_t closing = run.terminal.find("owlore-export: stopped; nothing was written");
  ASSERT_NE(closing, std::string::npos) << run.terminal;
  EXPECT_GT(closing, run.terminal.rfind("\r[")) << run.terminal;
}

}  // namespace
}  // namespace owlore
