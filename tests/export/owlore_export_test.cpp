// The command-line export, run as users run it, with espeak-ng and ffmpeg.
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/base/text.h"
#include "core/metadata/metadata_parser.h"
#include "core/system/app_dirs.h"
#include "core/system/process.h"
#include "tests/export/export_support.h"
#include "tests/metadata/epub_fixture.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;

ProcessResult run_tool(std::vector<std::string> args) {
  args.insert(args.begin(), (resource_dir() / "owlore-export").string());
  ProcessOptions options;
  options.capture_output = true;
  return Process::run(args, options);
}

class OwloreExport : public testing::Test {
 protected:
  test::Scratch scratch;
  // The saved settings are looked for under XDG_DATA_HOME.
  test::ScopedEnv data_home{"XDG_DATA_HOME", (scratch / "data").string()};

  void save_settings(const std::string& json) {
    fs::create_directories(scratch / "data" / "OwLore");
    test::write_file(scratch / "data" / "OwLore" / "settings.json", json);
  }
  double duration_of(const fs::path& p) {
    const auto info = test::probe(p);
    return info.is_null() ? 0.0 : std::stod(info["format"]["duration"].get<std::string>());
  }
};

TEST_F(OwloreExport, WritesATaggedAudiobookWithCoverAndChapterAtTheSavedSpeed) {
  const fs::path book = scratch / "Quiet Morning - Ann Author.txt";
  test::write_file(book, "The sun rose over the hills.\nBirds began to sing in the old oak tree.\n");
  save_settings(R"({"theme": "dark", "voice": "en", "rate_val": 3})");
  const fs::path fast = scratch / "fast.m4b";
  const ProcessResult r = run_tool({book.string(), fast.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Without a terminal: a line per chapter and where the file went, no log.
  EXPECT_EQ(r.err, "owlore-export: chapter 1 of 1 spoken: Full Text\nowlore-export: written " + fast.string() +
                       "\n");
  EXPECT_EQ(r.out, "");

  const auto info = test::probe(fast);
  ASSERT_FALSE(info.is_null());
  EXPECT_EQ(info["format"]["tags"]["title"], "Quiet Morning");
  EXPECT_EQ(info["format"]["tags"]["artist"], "Ann Author");
  EXPECT_EQ(info["format"]["tags"]["album"], "Quiet Morning");
  ASSERT_EQ(info["chapters"].size(), 1u);
  EXPECT_EQ(info["chapters"][0]["tags"]["title"], "Full Text");
  const auto& streams = info["streams"];
  EXPECT_TRUE(std::any_of(streams.begin(), streams.end(), [](const auto& s) {
    return s["codec_name"] == "mjpeg" && s["disposition"]["attached_pic"] == 1;
  }));

  // --rate wins over the saved speed: a sixth of the speed, far longer audio.
  const fs::path slow = scratch / "slow.m4b";
  ASSERT_EQ(run_tool({book.string(), slow.string(), "--rate", "0.5"}).exit_code, 0);
  EXPECT_GT(duration_of(slow), 3 * duration_of(fast));
}

// A long novel's chapters, nested in books and parts, are told apart in the
// audiobook's chapter marks by the titles above them.
TEST_F(OwloreExport, NestedChaptersAreMarkedWithTheTitlesAboveThem) {
  const fs::path book = scratch / "war.epub";
  test::write_zip(book, test::load_fixture("nested-toc"));
  const fs::path output = scratch / "war.m4b";
  const ProcessResult r = run_tool({book.string(), output.string(), "--rate", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto info = test::probe(output);
  ASSERT_FALSE(info.is_null());
  std::vector<std::string> titles;
  for (const auto& mark : info["chapters"]) titles.push_back(mark["tags"]["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Book One: 1805", "Book One: 1805 \u2014 Part One \u2014 I",
                                              "Book One: 1805 \u2014 Part One \u2014 II", "Book One: 1805 \u2014 Part Two",
                                              "Book One: 1805 \u2014 Part Two \u2014 I", "Book Two: 1806",
                                              "Book Two: 1806 \u2014 I", "Epilogue"}));
}

// What a reader makes of a book, as far as a read-along copy keeps it: the
// text and order of the sentences with something to say, the chapters with
// the titles above them, the readings, the direction.
struct ReadBook {
  std::string title, author;
  bool right_to_left = false;
  std::vector<std::string> chapters;  // title, then the parents' titles
  std::vector<std::string> sentences;
  std::vector<std::string> readings;  // sentence, then base offset and reading
  bool operator==(const ReadBook&) const = default;
};

void PrintTo(const ReadBook& b, std::ostream* os) {
  *os << b.title << " / " << b.author << (b.right_to_left ? " rtl" : "") << "\n"
      << testing::PrintToString(b.chapters) << "\n" << testing::PrintToString(b.sentences) << "\n"
      << testing::PrintToString(b.readings);
}

ReadBook read_book(const fs::path& path) {
  const ParsedBook parsed = MetadataParser::parse_book(path);
  ReadBook book{parsed.title, parsed.author, parsed.right_to_left, {}, {}, {}};
  for (const Chapter& c : parsed.chapters) {
    std::string entry = c.title;
    for (const std::string& parent : c.parents) entry += " | " + parent;
    book.chapters.push_back(entry);
    for (const std::string& s : c.sentences) {
      if (!trim(s).empty()) book.sentences.emplace_back(trim(s));
    }
    for (const Reading& r : c.readings) {
      book.readings.push_back(std::string(trim(c.sentences.at(r.sentence))) + " | " +
                              c.sentences.at(r.sentence).substr(r.offset, r.length) + " | " + r.text);
    }
  }
  return book;
}

// The read-along EPUB, read back by OwLore's own reader, gives the book it
// was made from: ruby, right-to-left text and a nested table of contents
// included.
TEST_F(OwloreExport, ReadAlongBookReadsBackAsTheBookItWasMadeFrom) {
  const fs::path nested = scratch / "war.epub";
  test::write_zip(nested, test::load_fixture("nested-toc"));
  const fs::path ruby = scratch / "kusamakura.epub";
  test::write_zip(ruby, test::load_fixture("ruby"));
  const fs::path hebrew = scratch / "Bereshit - Anon.txt";
  test::write_file(hebrew,
                   "בְּרֵאשִׁית בָּרָא אֱלֹהִים אֵת הַשָּׁמַיִם וְאֵת הָאָרֶץ. וְהָאָרֶץ הָיְתָה תֹהוּ וָבֹהוּ!\n\n"
                   "וַיֹּאמֶר אֱלֹהִים: יְהִי אוֹר; וַיְהִי־אוֹר.\n");
  for (const fs::path& book : {nested, ruby, hebrew}) {
    SCOPED_TRACE(book.filename().string());
    const fs::path copy = scratch / (book.stem().string() + " read-along.epub");
    const ProcessResult r = run_tool({"--format", "epub", "--rate", "3", book.string(), copy.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ReadBook before = read_book(book);
    ASSERT_FALSE(before.sentences.empty());
    EXPECT_EQ(read_book(copy), before);
  }
  EXPECT_TRUE(read_book(hebrew).right_to_left);
  EXPECT_EQ(read_book(ruby).readings.size(), 5u);
}

// --subtitles writes the cues beside the audiobook; the choices that do not
// go together are refused before anything is spoken.
TEST_F(OwloreExport, SubtitlesGoBesideTheAudiobookAndFormatsAreChecked) {
  const fs::path book = scratch / "Quiet Morning - Ann Author.txt";
  test::write_file(book, "The sun rose over the hills.\n\nBirds began to sing.\n");
  const ProcessResult r = run_tool({"--subtitles", "--rate", "3", book.string(), scratch.dir().string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string cues = test::read_file(scratch / "Quiet Morning - Ann Author.vtt");
  EXPECT_EQ(cues.rfind("WEBVTT\n\n1\n00:00:00.000 --> ", 0), 0u) << cues;
  EXPECT_NE(cues.find("\nThe sun rose over the hills.\n\n2\n"), std::string::npos) << cues;
  EXPECT_NE(cues.find("\nBirds began to sing.\n"), std::string::npos) << cues;

  // Given a directory, the read-along book is named as the audiobook, as an EPUB.
  ASSERT_EQ(run_tool({"--format", "epub", "--rate", "3", book.string(), scratch.dir().string()}).exit_code, 0);
  EXPECT_TRUE(fs::exists(scratch / "Quiet Morning - Ann Author.epub"));

  const struct {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"--format", "mp3", book.string()}, "the format must be m4b or epub, not \"mp3\""},
      {{"--format", "epub", "--subtitles", book.string()}, "--subtitles goes with the audiobook"},
      {{book.string(), "--format"}, "usage: owlore-export"},
  };
  for (const auto& c : refused) {
    const ProcessResult refusal = run_tool(c.args);
    EXPECT_EQ(refusal.exit_code, 2) << c.says;
    EXPECT_NE(refusal.err.find(c.says), std::string::npos) << refusal.err;
  }
}

// The same with the real voice: a hundred closing brackets, each cut off
// as a sentence of its own, add nothing to the audiobook.
TEST_F(OwloreExport, LoneClosingBracketsAddNoTime) {
  std::string with_brackets;
  std::string without;
  for (int i = 0; i < 100; ++i) {
    with_brackets += "\u300c\u306f\u3044\uff01\u300d\n";  // 「はい！」
    without += "\u300c\u306f\u3044\uff01\n";
  }
  std::vector<double> durations;
  for (const std::string& text : {without, with_brackets}) {
    const fs::path book = scratch / "book.txt";
    const fs::path output = scratch / "book.m4b";
    test::write_file(book, text);
    const ProcessResult r = run_tool({book.string(), output.string(), "--rate", "3"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    durations.push_back(duration_of(output));
  }
  ASSERT_GT(durations[0], 1.0);
  EXPECT_NEAR(durations[1], durations[0], 0.05);
}

// Whether text holds a character that XML 1.0, an MP4 tag or a terminal
// cannot carry: a control but tab and line ends, a noncharacter.
bool holds_uncarried(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_carried(next_code_point(text, pos))) return true;
  }
  return false;
}

// A book with control characters and noncharacters, as character references
// and as they stand, in its title, author, table of contents and text.
void write_crafted_epub(const fs::path& path) {
  const std::string xhtml_head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
                                 "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>x</title></head><body>";
  test::write_zip(
      path,
      {{"mimetype", "application/epub+zip"},
       {"META-INF/container.xml",
        "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
        "<rootfiles><rootfile full-path=\"book.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
        "</container>"},
       {"book.opf",
        "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Bell&#7;s &amp; &#1;Whistles</dc:title>"
        "<dc:creator>Ann &#x1b;[31mRed</dc:creator></metadata><manifest>"
        "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
        "<item id=\"one\" href=\"one.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
        "<spine><itemref idref=\"one\"/></spine></package>"},
       {"nav.xhtml", xhtml_head + "<nav epub:type=\"toc\"><ol><li><a href=\"one.xhtml\">Ring&#x1b;]0;pwned&#7;ing</a>"
                                  "</li></ol></nav></body></html>"},
       {"one.xhtml", xhtml_head + "<h1>Ring&#1;ing</h1><p>The bell\xEF\xBF\xBE rang&#x7f; twice. It rang "
                                  "\xEF\xBF\xBF" "again&#xFDD0;.</p></body></html>"}});
}

// Crafted books, made here and small, through every tool and output: nothing
// they hold that XML, tags or a terminal cannot carry reaches the JSON, the
// read-along book (which epubcheck accepts), the subtitles, the tags, the
// file name or the terminal; a damaged UTF-16 book and a book with its
// Project Gutenberg markers out of order keep their text; a title too long
// for a file name is shortened.
TEST_F(OwloreExport, CraftedBooksReachEveryOutputClean) {
  const fs::path crafted = scratch / "crafted.epub";
  write_crafted_epub(crafted);

  const fs::path lone = scratch / "lone.txt";
  std::string utf16 = "\xFF\xFE";
  for (unsigned char c : std::string("Title: Lone Mark\n\n*** START OF THE PROJECT GUTENBERG EBOOK LONE ***\n\n"
                                     "It was a dark night. The w@ind howled.\n")) {
    utf16 += c == '@' ? std::string("\x00\xD8", 2) : std::string{static_cast<char>(c), '\0'};
  }
  test::write_file(lone, utf16 + "x");  // an odd last byte too

  const fs::path swapped = scratch / "swapped.txt";
  test::write_file(swapped, "Title: Pieces\n*** END OF THE PROJECT GUTENBERG EBOOK PIECES ***\n"
                            "*** START OF THE PROJECT GUTENBERG EBOOK PIECES ***\nThe body is here.\n"
                            "*** END OF THE PROJECT GUTENBERG EBOOK PIECES ***\nTerms.\n");

  std::string long_title;
  while (long_title.size() < 10000) long_title += "Très long titre ";
  const fs::path lengthy = scratch / "lengthy.txt";
  test::write_file(lengthy, "Title: " + long_title + "\nAuthor: Wordy\n\n*** START OF THE PROJECT GUTENBERG EBOOK X "
                            "***\nShort.\n");

  const struct {
    fs::path book;
    std::string title;
    std::vector<std::string> sentences;  // with words, trimmed
  } cases[] = {
      // The HTML parser itself makes a raw noncharacter U+FFFD.
      {crafted, "Bells & Whistles", {"Ringing", "The bell\uFFFD rang twice.", "It rang \uFFFDagain."}},
      {lone, "Lone Mark", {"It was a dark night.", "The w\uFFFDind howled."}},
      {swapped, "Pieces", {"The body is here."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.book.filename().string());
    ProcessOptions options;
    options.capture_output = true;
    const ProcessResult inspected = Process::run({(resource_dir() / "owlore-inspect").string(), c.book.string()}, options);
    ASSERT_EQ(inspected.exit_code, 0) << inspected.err;
    EXPECT_FALSE(holds_uncarried(inspected.err));
    const auto json = nlohmann::json::parse(inspected.out);
    EXPECT_EQ(json["title"], c.title);
    std::vector<std::string> sentences;
    for (const auto& chapter : json["chapters"]) {
      EXPECT_FALSE(holds_uncarried(chapter["title"].get<std::string>()));
      for (const auto& s : chapter["sentences"]) {
        EXPECT_FALSE(holds_uncarried(s.get<std::string>()));
        if (!is_blank(s.get<std::string>())) sentences.emplace_back(trim(s.get<std::string>()));
      }
    }
    EXPECT_EQ(sentences, c.sentences);

    // Into a folder of its own, named after the title: an audiobook with
    // subtitles, and a read-along book.
    const fs::path shelf = scratch / ("shelf-" + c.book.stem().string());
    fs::create_directory(shelf);
    for (const std::vector<std::string>& format : {std::vector<std::string>{"--subtitles"},
                                                   std::vector<std::string>{"--format", "epub"}}) {
      std::vector<std::string> args = format;
      args.insert(args.end(), {"--rate", "3", c.book.string(), shelf.string()});
      const ProcessResult r = run_tool(args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_FALSE(holds_uncarried(r.err)) << r.err;
    }
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(shelf)) made.push_back(entry.path());
    std::sort(made.begin(), made.end());
    ASSERT_EQ(made.size(), 3u);
    for (const fs::path& file : made) {
      EXPECT_FALSE(holds_uncarried(file.filename().string())) << file;
      EXPECT_EQ(file.stem().string().rfind(c.title, 0), 0u) << file;
    }
    const fs::path& epub = made[0];
    const fs::path& m4b = made[1];
    const fs::path& vtt = made[2];
    const auto info = test::probe(m4b);
    ASSERT_FALSE(info.is_null());
    EXPECT_EQ(info["format"]["tags"]["title"], c.title);
    EXPECT_FALSE(holds_uncarried(info["format"]["tags"]["artist"].get<std::string>()));
    EXPECT_GT(std::stod(info["format"]["duration"].get<std::string>()), 0.2);
    for (const auto& mark : info["chapters"]) EXPECT_FALSE(holds_uncarried(mark["tags"]["title"].get<std::string>()));
    const std::string cues = test::read_file(vtt);
    EXPECT_FALSE(holds_uncarried(cues));
    EXPECT_EQ(cues.find('\0'), std::string::npos);
    const ProcessResult check =
        Process::run({"java", "-jar", "/usr/share/java/epubcheck.jar", epub.string()}, options);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("0 fatals / 0 errors"), std::string::npos) << check.out << check.err;
  }

  // The title of ten thousand characters: the file name stops at 200 bytes,
  // on a character, with an ellipsis, and keeps its extension.
  const ProcessResult r = run_tool({"--rate", "3", lengthy.string(), scratch.dir().string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch.dir())) {
    if (entry.path().extension() == ".m4b") names.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1u);
  EXPECT_LE(names[0].size(), 200u);
  EXPECT_TRUE(names[0].starts_with("Très long titre"));
  EXPECT_TRUE(names[0].ends_with("\u2026.m4b")) << names[0];
  EXPECT_EQ(sanitize_utf8(names[0]), names[0]);

  // Each run took its temporary folder with it.
  for (const auto& entry : fs::directory_iterator(scratch.tmp())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("owlore-")) << entry.path();
  }
}

TEST_F(OwloreExport, FailsWithOneLineWhenThereIsNothingToExportOrNowhereToWrite) {
  const fs::path text_book = scratch / "Book.txt";
  test::write_file(text_book, "One short sentence.\n");
  const fs::path broken = scratch / "broken.epub";
  test::write_file(broken, "");
  const struct {
    const char* name;
    fs::path book;
    fs::path output;
    const char* message;
  } cases[] = {
      {"unreadable book", broken, scratch / "out.m4b", "has no chapters"},
      {"missing directory", text_book, scratch / "missing" / "out.m4b", "cannot write"},
      {"output inside a file", text_book, text_book / "out.m4b", "cannot write"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run_tool({c.book.string(), c.output.string()});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.rfind("owlore-export: ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out.find("M4B Export Started"), std::string::npos) << c.name;
  }
  EXPECT_FALSE(fs::exists(scratch / "out.m4b"));
  EXPECT_EQ(scratch.leftovers(), std::vector<std::string>{});

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {text_book.string(), "x.m4b", "y.m4b"}, {text_book.string(), "x.m4b", "--rate", "fast"},
           {"a", "b", "--pitch", "2"}}) {
    EXPECT_EQ(run_tool(args).exit_code, 2) << args.size();
  }
}

TEST_F(OwloreExport, TakesNamesAfterDoubleDashAndNeverReplacesADeviceOrALink) {
  const fs::path book = scratch / "--odd.txt";
  test::write_file(book, "A short line to speak.\n");
  // A private copy of /dev/null where we may make one; a named pipe stands
  // in for a device otherwise.
  const fs::path device = scratch / "null.m4b";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    ASSERT_EQ(::mkfifo(device.c_str(), 0600), 0);
  }
  ProcessResult r = run_tool({"--", book.string(), device.string()});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write " + device.string() + ": it is a device or other special file"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::is_regular_file(device));
  EXPECT_FALSE(fs::exists(fs::path(device).replace_extension(".chapters.txt")));

  // A link is followed: its target receives the audiobook, the link stays.
  const fs::path target = scratch / "real.m4b";
  const fs::path link = scratch / "link.m4b";
  fs::create_symlink(target.filename(), link);
  r = run_tool({"--rate", "3", "--", book.string(), link.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_GT(duration_of(target), 0.0);

  // Without "--" a name that starts with "--" reads as an unknown option.
  EXPECT_EQ(run_tool({book.filename().string(), (scratch / "x.m4b").string()}).exit_code, 2);
}

TEST_F(OwloreExport, NamesTheFileAsTheSaveDialogWouldWhenGivenADirectory) {
  const fs::path book = scratch / "Short Tale - Bo Writer.txt";
  test::write_file(book, "Once upon a time.\n");
  fs::create_directory(scratch / "shelf");
  const ProcessResult r = run_tool({book.string(), (scratch / "shelf").string(), "--rate", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(scratch / "shelf" / "Short Tale - Bo Writer.m4b"));
}

// A long book, so that the export is still speaking when it is stopped.
fs::path long_book(const test::Scratch& scratch) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += "This is sentence number " + std::to_string(i) + " of a long book.\n";
  const fs::path book = scratch / "Long Book - Some Author.txt";
  test::write_file(book, text);
  return book;
}

TEST_F(OwloreExport, CtrlCAndSigtermStopTheExportAndLeaveNothingBehind) {
  const fs::path book = long_book(scratch);
  for (const int signal : {SIGINT, SIGTERM}) {
    const fs::path output = scratch / "long.m4b";
    ProcessOptions options;
    options.capture_output = true;
    Process tool = Process::start(
        {(resource_dir() / "owlore-export").string(), "--verbose", book.string(), output.string()}, options);
    // Stopped well after it has taken over both signals (the kernel lists
    // the caught ones), however slowly it started: a sanitizer build on a
    // busy machine takes seconds.
    const auto catching = [&] {
      std::ifstream status("/proc/" + std::to_string(tool.pid()) + "/status");
      for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("SigCgt:")) continue;
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        return (caught >> (SIGINT - 1) & 1) && (caught >> (SIGTERM - 1) & 1);
      }
      return false;
    };
    for (int waited = 0; waited < 600 && !catching() && !tool.poll(); ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_FALSE(tool.poll()) << "the export ended before it could be stopped";
    ::kill(tool.pid(), signal);
    const ProcessResult r = tool.wait();
    EXPECT_EQ(r.exit_code, 130) << signal << ": " << r.err;
    EXPECT_NE(r.err.find("owlore-export: stopped; nothing was written"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[DEBUG-Core] Export Cancelled: nothing was written"), std::string::npos);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(output)) << signal;
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(scratch.dir())) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"Long Book - Some Author.txt", "tmp"})) << signal;
    EXPECT_EQ(scratch.leftovers(), std::vector<std::string>{}) << signal;
  }
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A library in one command: a book whose audiobook is there already, one
// whose export was killed (kill -9) halfway, and one that cannot be read.
TEST_F(OwloreExport, ALibraryInOneCommandSkipsResumesAndGoesOnAfterAFailure) {
  const fs::path shelf = scratch / "shelf";
  const fs::path whole = scratch / "whole";
  fs::create_directory(shelf);
  fs::create_directory(whole);
  const fs::path finished = scratch / "Done Tale - Ann Writer.txt";
  test::write_file(finished, "A short tale.\n");
  test::write_file(shelf / "Done Tale - Ann Writer.m4b", "finished before");
  // Long enough for a few of the points an export can go on from (one per
  // 30 s of sound or so).
  const fs::path interrupted = scratch / "Long Tale - Bo Writer.txt";
  std::string text;
  for (int i = 0; i < 60; ++i) {
    text += "Here the long tale goes on with its sentence number " + std::to_string(i) + ".\n";
  }
  test::write_file(interrupted, text);
  const fs::path broken = scratch / "Broken Tale - Cy Writer.epub";
  test::write_file(broken, "this is no zip archive");

  // The interrupted book, killed once its journal holds a point.
  ProcessOptions options;
  options.capture_output = true;
  Process killed = Process::start({(resource_dir() / "owlore-export").string(), interrupted.string(), shelf.string()},
                                  options);
  const auto has_point = [&] {
    for (const auto& e : fs::directory_iterator(shelf)) {
      std::error_code ec;
      if (e.path().extension() == ".journal" && fs::file_size(e.path(), ec) > 4096) return true;
    }
    return false;
  };
  for (int waited = 0; waited < 6000 && !has_point() && !killed.poll(); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(killed.poll()) << "the export ended before it could be killed";
  killed.kill();
  killed.wait();
  ASSERT_EQ(names_in(shelf).size(), 3u) << "the finished file, the part file and its journal";

  const ProcessResult r =
      run_tool({finished.string(), interrupted.string(), broken.string(), shelf.string()});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const fs::path there = shelf / "Done Tale - Ann Writer.m4b";
  EXPECT_NE(r.err.find("owlore-export: skipped " + finished.string() + ": " + there.string() + " is already there\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(": Resuming the export ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("owlore-export: " + broken.string() + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("owlore-export: 3 books: 1 written, 1 already there, 1 failed\n"), std::string::npos) << r.err;
  EXPECT_EQ(names_in(shelf), (std::vector<std::string>{"Done Tale - Ann Writer.m4b", "Long Tale - Bo Writer.m4b"}));
  EXPECT_EQ(test::read_file(shelf / "Done Tale - Ann Writer.m4b"), "finished before");

  // The resumed audiobook sounds as one made in one go, chapter mark and all.
  ASSERT_EQ(run_tool({interrupted.string(), whole.string()}).exit_code, 0);
  const fs::path resumed = shelf / "Long Tale - Bo Writer.m4b";
  EXPECT_EQ(test::decoded_md5(resumed), test::decoded_md5(whole / "Long Tale - Bo Writer.m4b"));
  EXPECT_EQ(test::probe(resumed)["chapters"], test::probe(whole / "Long Tale - Bo Writer.m4b")["chapters"]);

  // Run again, the command has nothing left to do.
  const ProcessResult again = run_tool({finished.string(), interrupted.string(), shelf.string()});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("owlore-export: 2 books: 0 written, 2 already there, 0 failed\n"), std::string::npos)
      << again.err;
}

// The README's recipe for a library on several machines, with GNU parallel
// running two jobs here instead of on other machines.
TEST_F(OwloreExport, GnuParallelRecipeExportsEveryBookOnce) {
  if (!find_on_path("parallel")) GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps.sh)";
  const fs::path out = scratch / "OUT";
  fs::create_directory(out);
  std::vector<std::string> args = {"parallel", "--will-cite", "-j", "2", (resource_dir() / "owlore-export").string(),
                                   "--quiet", "{}", out.string() + "/", ":::"};
  for (const char* name : {"One - Ann", "Two - Bo", "Three - Cy"}) {
    const fs::path book = scratch / (std::string(name) + ".txt");
    test::write_file(book, std::string("The book called ") + name + " is short.\n");
    args.push_back(book.string());
  }
  ProcessOptions options;
  options.capture_output = true;
  const ProcessResult r = Process::run(args, options);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"One - Ann.m4b", "Three - Cy.m4b", "Two - Bo.m4b"}));
  for (const std::string& name : names_in(out)) {
    const auto info = test::probe(out / name);
    ASSERT_FALSE(info.is_null()) << name;
    EXPECT_EQ(info["format"]["tags"]["title"], name.substr(0, name.find(" - "))) << name;
  }
}

// Real faults of the target's file system, made in a private mount
// namespace: a full disk in the middle of the export, a read-only directory
// before it. Each ends with one line that says why.
TEST_F(OwloreExport, FailsWithTheReasonOnAFullOrReadOnlyFileSystem) {
  const fs::path book = long_book(scratch);
  const fs::path mount_point = scratch / "disk";
  fs::create_directory(mount_point);
  if (Process::run({"unshare", "-m", "true"}).exit_code != 0) GTEST_SKIP() << "no private mount namespace here";
  const struct {
    const char* name;
    const char* mount_options;
    const char* message;
  } cases[] = {
      {"full", "size=64k", "owlore-export: Export failed: cannot write the audiobook: No space left on device.\n"},
      {"read-only", "ro", "Read-only file system"},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.capture_output = true;
    // Mounts a tiny file system, exports into it, lists what is left there.
    const ProcessResult r = Process::run(
        {"unshare", "-m", "sh", "-c",
         "mount --make-rprivate / && mount -t tmpfs -o \"$1\" tmpfs \"$2\" || exit 99\n"
         "\"$3\" \"$4\" \"$2/out.m4b\" --rate 2; rc=$?\n"
         "echo \"left: [$(ls -A \"$2\")]\" >&2; exit $rc",
         "sh", c.mount_options, mount_point.string(), (resource_dir() / "owlore-export").string(), book.string()},
        options);
    if (r.exit_code == 99) GTEST_SKIP() << "cannot mount a file system here: " << r.err;
    EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("left: []"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(scratch.leftovers(), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace owlore
