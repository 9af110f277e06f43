// Start-up, opening books and the window title, driven through the dispatch
// table as the page drives them.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "api_fakes.h"
#include "core/api/script.h"
#include "core/app.h"
#include "core/system/app_dirs.h"
#include "core/ui/page.h"

namespace owlore {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::ApiRig;
using test::read_file;
using test::TempDir;
using test::write_file;

// The script start-up sends for the rig's default voices. Tests compare it as a whole string, so
// the order of voices and keys and the missing spaces count too.
const std::string kVoiceList =
    R"(updateVoiceList([{"id":"v1","name":"Voice One","type":"local"},{"id":"v2","name":"Voice Two","type":"local"}]))";

// Callers drop the running Api first and call restart afterwards, so that a new Api reads this
// file from disk. The directory is created here because history is written before start-up has
// stored anything.
void write_history(const std::filesystem::path& data_dir, const ordered_json& history) {
  std::filesystem::create_directories(data_dir);
  Store::save_json(data_dir / "history.json", history);
}

// Cuts the JSON argument out of a renderBook call. The prefix is 11 characters and the closing
// bracket one more, hence size minus 12: "renderBook({})" has 14 characters, and substr(11, 2)
// leaves "{}". The EXPECT does not stop the test, so with another script the parse that follows
// would throw.
ordered_json render_payload(const std::string& script) {
  EXPECT_EQ(script.rfind("renderBook(", 0), 0u) << script;
  return ordered_json::parse(script.substr(11, script.size() - 12));
}

// Comparing the full list fixes the order as well: settings first, then the voice list, then the
// choice of voice, which needs the list's entries to be on the page.
TEST(StartUp, WithoutHistorySendsSettingsVoicesAndTheFirstVoiceOnly) {
  ApiRig rig;
  rig.call_and_wait("init_app");
  EXPECT_EQ(rig.host.scripts(),
            (std::vector<std::string>{script::apply_all_settings(DEFAULT_SETTINGS), kVoiceList,
                                      R"(document.getElementById('voice-select').value = "v1")"}));
  // A title is set when a book opens; with no history there is none to open.
  EXPECT_TRUE(rig.host.titles().empty());
  // The voice shown is for display only; nothing is stored.
  EXPECT_EQ(rig.api->settings()["voice"], "");
  EXPECT_FALSE(std::filesystem::exists(rig.data_dir / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(rig.data_dir / "history.json"));
}

// The voice id holds both kinds of quote, so a script built by plain pasting would break. The
// second half covers an engine without voices, where no selection script follows the list.
TEST(StartUp, SavedVoiceIsSelectedAndAnEmptyVoiceListSelectsNothing) {
  TempDir dir;
  write_file(dir.path() / "settings.json", R"({"voice": "it's \"v2\""})");
  {
    ApiRig rig(dir.path());
    rig.call_and_wait("init_app");
    ASSERT_EQ(rig.host.scripts().size(), 3u);
    // Just the stored key reaches the page here; the defaults are not merged into what is sent.
    EXPECT_EQ(rig.host.scripts()[0], R"(applyAllSettings({"voice":"it's \"v2\""}))");
    // The id goes out as a JSON string literal: the double quotes are escaped, and the single
    // quote can stand as it is.
    EXPECT_EQ(rig.host.scripts()[2], R"(document.getElementById('voice-select').value = "it's \"v2\"")");
  }
  ApiRig silent;
  // The engine is swapped before restart, so that the new Api is the one that meets the empty
  // voice list.
  silent.engine = std::make_shared<test::FakeEngine>(std::vector<VoiceEntry>{});
  silent.restart();
  silent.call_and_wait("init_app");
  EXPECT_EQ(silent.host.scripts(), (std::vector<std::string>{script::apply_all_settings(DEFAULT_SETTINGS),
                                                             "updateVoiceList([])"}));
}

// The position 120 lies inside a book of 150 sentences, so it is taken over unchanged. The page,
// the Api and the window title must then agree on the same book.
TEST(StartUp, ReopensTheLastBookAtItsSavedSentence) {
  ApiRig rig;
  const auto book = test::write_text_book(rig.dir.path(), "Resumed", "Writer", 150);
  rig.api.reset();
  write_history(rig.data_dir, {{"last_opened_file", book.string()}, {book.string(), 120}});
  rig.restart();

  rig.call_and_wait("init_app");
  const auto scripts = rig.host.scripts();
  // Settings, voice list and voice selection come first, so the book is the fourth script, at
  // index 3.
  ASSERT_EQ(scripts.size(), 4u);
  const auto payload = render_payload(scripts[3]);
  EXPECT_EQ(payload["title"], "Resumed");
  EXPECT_EQ(payload["start_idx"], 120);
  EXPECT_EQ(payload["sentences"].size(), rig.api->sentences().size());
  EXPECT_EQ(rig.api->current_idx(), 120);
  EXPECT_EQ(rig.host.titles(), std::vector<std::string>{"Resumed (Writer) - OwLore v9.8.7"});
  EXPECT_EQ(rig.api->current_file_path(), book.string());
}

// Earlier versions cut a sentence at every full stop ("Good morning, Mr. "
// / "Samsa."), and their history holds positions without the rules they
// were counted under. Such a position lands on the sentence that holds the
// words it named; one saved with today's rules is taken as it is.
TEST(StartUp, PositionsSavedUnderEarlierSentenceRulesLandOnTheSameWords) {
  // The abbreviations and initials are what the two sets of rules split differently: ten sentences
  // before, five now.
  const std::string text =
      "Good morning, Mr. Samsa. He woke.\nDr. Watson came. J. R. R. Tolkien wrote. The end.\n";
  // Then: 0 "Good morning, Mr. " 1 "Samsa. " 2 "He woke.\n" 3 "Dr. " 4 "Watson came. "
  //       5 "J. " 6 "R. " 7 "R. " 8 "Tolkien wrote. " 9 "The end.\n"
  // Now:  0 "Good morning, Mr. Samsa. " 1 "He woke.\n" 2 "Dr. Watson came. "
  //       3 "J. R. R. Tolkien wrote. " 4 "The end.\n"
  const struct {
    ordered_json history_rules;  // null: a history from before the rules were recorded
    int saved;
    int resumed;
  } cases[] = {
      {nullptr, 0, 0}, {nullptr, 1, 0}, {nullptr, 2, 1}, {nullptr, 4, 2}, {nullptr, 7, 3},
      {nullptr, 9, 4}, {nullptr, 10, 0}, {1, 4, 2},     {2, 4, 4},        {2, 3, 3},
  };
  // Saved position 4 without recorded rules named "Watson came. ", which now lies in sentence 2;
  // recorded under rules 2, the same 4 already means "The end." and stays. Rules 1 convert like a
  // history without a record. Position 10 is past the ten earlier sentences, 0 to 9, so reading
  // starts at 0.
  for (const auto& c : cases) {
    ApiRig rig;
    const auto book = rig.dir.path() / "samsa.txt";
    write_file(book, text);
    rig.api.reset();
    ordered_json history = {{"last_opened_file", book.string()}, {book.string(), c.saved}};
    // The rules are recorded per book, keyed by its path. For a null case the key is left out
    // altogether, since a stored null would be a different history.
    if (!c.history_rules.is_null()) history["sentence_rules"] = {{book.string(), c.history_rules}};
    write_history(rig.data_dir, history);
    rig.restart();
    rig.call_and_wait("init_app");
    // Checks the "Now" split listed above; with another count the expected positions would mean
    // nothing.
    ASSERT_EQ(rig.api->sentences().size(), 5u);
    EXPECT_EQ(rig.api->current_idx(), c.resumed) << c.saved << " under " << c.history_rules;
    EXPECT_EQ(render_payload(rig.host.scripts().back())["start_idx"], c.resumed) << c.saved;
  }
}

// The book has sentences 0 to 99, so a saved 100 is already outside. A position that cannot be
// used falls back to 0 without keeping the book from opening.
TEST(StartUp, SavedPositionsThatDoNotFitStartAtTheBeginning) {
  const struct {
    std::string name;
    // Held as JSON and not as int, because some cases are about the type of the stored value: a
    // string, a fraction, a null.
    ordered_json saved;
  } cases[] = {
      {"past the end", 120},  {"exactly the end", 100}, {"negative", -3},
      {"not a number", "12"}, {"fraction", 7.9},         {"null", nullptr},
  };
  for (const auto& c : cases) {
    ApiRig rig;
    const auto book = test::write_text_book(rig.dir.path(), "Short", "Writer", 100);
    rig.api.reset();
    write_history(rig.data_dir, {{"last_opened_file", book.string()}, {book.string(), c.saved}});
    rig.restart();
    // Restarting alone opens nothing; the 100 sentences found below are therefore the work of
    // init_app.
    ASSERT_EQ(rig.api->sentences().size(), 0u);
    rig.call_and_wait("init_app");
    ASSERT_EQ(rig.api->sentences().size(), 100u) << c.name;
    // A fraction is still a number and is cut, not rounded: 7.9 gives 7. The string "12" is not
    // converted and gives 0 like the rest.
    const int expected = c.name == "fraction" ? 7 : 0;
    EXPECT_EQ(rig.api->current_idx(), expected) << c.name;
    EXPECT_EQ(render_payload(rig.host.scripts().back())["start_idx"], expected) << c.name;
  }
}

// Two failures that must look different: a last book that has vanished is passed over silently,
// while one that is there but cannot be read is reported.
TEST(StartUp, MissingLastBookOpensNothingAndUnreadableOneAlertsAfterTheVoices) {
  ApiRig rig;
  const auto gone = rig.dir.path() / "gone.txt";
  const auto empty = rig.dir.path() / "empty.txt";
  write_file(empty, "");
  rig.api.reset();
  write_history(rig.data_dir, {{"last_opened_file", gone.string()}});
  rig.restart();
  rig.call_and_wait("init_app");
  // Just the three start-up scripts, so neither a book nor an alert was sent.
  EXPECT_EQ(rig.host.scripts().size(), 3u);
  // The entry for the vanished book stays in the history, as start-up does not rewrite it.
  EXPECT_EQ(rig.api->history()["last_opened_file"], gone.string());

  rig.api.reset();
  // Empties the host's record, so that the counts and indexes below concern the second start
  // alone.
  rig.host.clear();
  write_history(rig.data_dir, {{"last_opened_file", empty.string()}});
  rig.restart();
  rig.call_and_wait("init_app");
  const auto scripts = rig.host.scripts();
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[1], kVoiceList);
  EXPECT_EQ(scripts[3], "alert('Failed to read document.')");
  EXPECT_TRUE(rig.host.titles().empty());
  // The page's splash covers it at start-up; the message waits until it has gone.
  const auto evaluations = rig.host.evaluations();
  // Measured from the first start-up script to the alert, the fourth. The 20 milliseconds allow
  // for small differences between the wait and the recorded times.
  EXPECT_GE(evaluations[3].at - evaluations[0].at, kSplashTime - std::chrono::milliseconds(20));
  ASSERT_EQ(rig.host.messages().size(), 1u);
  EXPECT_EQ(rig.host.messages()[0].detail, "The book holds no text to read.");
}

// The page gets the same short alert for each of these files, while the reason goes into the
// detail of the host's message. The cases fail at different stages: opening the file, reading the
// archive, finding the text.
TEST(OpenBook, UnreadableBooksSayWhyInPlainWords) {
  ApiRig rig;
  const auto dir = rig.dir.path();
  // The file begins with the bytes of a zip entry, so a look at the signature alone would take it
  // for an archive.
  write_file(dir / "Zip - Less.epub", std::string("PK\x03\x04 this is not a zip archive at all"));
  write_file(dir / "Blank - Page.txt", " \t ");
  std::filesystem::create_directory(dir / "Folder.epub");
  // A zip archive without the EPUB container document.
  const auto pictures = test::write_epub_with_images(dir, 0);
  const auto damaged = dir / "Damaged - Book.epub";
  {
    // A zip archive stores an entry's name both before its data and in the directory at the end,
    // so the loop replaces every occurrence. Both names have 22 characters, which leaves the
    // archive's offsets and lengths correct: it still opens as a zip but lacks the container
    // document.
    const std::string bytes = read_file(pictures);
    const std::string container = "META-INF/container.xml";
    std::string renamed = bytes;
    for (std::size_t at = 0; (at = renamed.find(container, at)) != std::string::npos; at += container.size()) {
      renamed.replace(at, container.size(), "META-INF/elsewhere.xml");
    }
    write_file(damaged, renamed);
  }
  const struct {
    std::filesystem::path path;
    std::string detail;
  } cases[] = {
      {dir / "Zip - Less.epub", "The file is not an EPUB book: it is not a zip archive."},
      {dir / "Blank - Page.txt", "The book holds no text to read."},
      {dir / "Folder.epub", "It is a folder, not a book file."},
      {dir / "Gone - Away.txt", "The file cannot be opened: No such file or directory."},
      {damaged, "The EPUB book is damaged or incomplete, so its text cannot be read."},
  };
  for (const auto& c : cases) {
    rig.host.clear();
    // Called directly, as load_book is not offered to the page. The outcome is checked right after
    // it returns, with no wait between.
    rig.api->load_book(c.path.string());
    ASSERT_EQ(rig.host.messages().size(), 1u) << c.path;
    EXPECT_EQ(rig.host.messages()[0].text, "Failed to read document.") << c.path;
    EXPECT_EQ(rig.host.messages()[0].detail, c.detail) << c.path;
    // The alert is the sole script, so no part of a failed book was rendered.
    EXPECT_EQ(rig.host.scripts(), std::vector<std::string>{"alert('Failed to read document.')"}) << c.path;
  }
}

// The manual is shown by the desktop's opener; without one that works, the
// user is told where the manual is.
TEST(Manual, WithoutAViewerAMessageNamesTheManualsPath) {
  ApiRig rig;
  // Without the manual itself, a message could appear for a reason other than the opener.
  ASSERT_TRUE(std::filesystem::exists(manual_path()));
  const auto bin = rig.dir.path() / "bin";
  std::filesystem::create_directories(bin);
  const std::string old_path = getenv("PATH");
  const struct {
    std::string name;
    std::optional<std::string> opener;  // the xdg-open script, or none on PATH
    bool told;
  } cases[] = {
      {"no opener", std::nullopt, true},
      {"opener finds no viewer", "#!/bin/sh\nexit 3\n", true},
      {"viewer shows it", "#!/bin/sh\n[ -f \"$1\" ] || exit 9\nexit 0\n", false},
  };
  for (const auto& c : cases) {
    rig.host.clear();
    // Removes the opener of the case before; for the first case there is none, and remove then
    // just returns false.
    std::filesystem::remove(bin / "xdg-open");
    if (c.opener) {
      write_file(bin / "xdg-open", *c.opener);
      // A freshly written file is not executable, and the opener has to be run as a program.
      std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    }
    // Nothing else runs while PATH is changed: every call has ended.
    rig.api->wait_idle();
    // PATH now names this one directory, so the desktop's real xdg-open is not found. The test
    // scripts still run, because their first line gives the shell by its full path.
    setenv("PATH", bin.c_str(), 1);
    rig.call_and_wait("open_manual");
    // Restored before any assertion: a failing ASSERT leaves the test at once and would leave PATH
    // changed for the tests after it.
    setenv("PATH", old_path.c_str(), 1);
    const auto messages = rig.host.messages();
    // The last opener exits with 0 only if its first argument is an existing file, so silence here
    // also shows that it was handed a real path.
    if (!c.told) {
      EXPECT_TRUE(messages.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].text, "The user manual cannot be shown.");
    EXPECT_NE(messages[0].detail.find(manual_path().string()), std::string::npos) << messages[0].detail;
  }
}

// A book chosen in the dialog opens at sentence 0 although 12 is saved for it; that differs from
// start-up, which resumes. Opening alone must not overwrite the saved 12.
TEST(OpenBook, DialogOpensAtTheStartAndKeepsTheSavedPosition) {
  ApiRig rig;
  const auto book = test::write_text_book(rig.dir.path(), "Zoë", "Autor", 30);
  rig.api.reset();
  write_history(rig.data_dir, {{"last_opened_file", "/elsewhere.txt"}, {book.string(), 12}});
  rig.restart();

  // The dialog may return several paths; the first one is opened.
  rig.host.answer_open({book.string(), "/ignored/second.txt"});
  rig.call_and_wait("open_file_dialog");
  ASSERT_EQ(rig.host.open_filters().size(), 1u);
  const auto filters = rig.host.open_filters()[0];
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].description, "Books");
  EXPECT_EQ(filters[0].patterns, (std::vector<std::string>{"*.epub", "*.txt"}));
  EXPECT_EQ(filters[1].description, "All");
  EXPECT_EQ(filters[1].patterns, std::vector<std::string>{"*.*"});

  EXPECT_EQ(rig.api->current_idx(), 0);
  EXPECT_EQ(render_payload(rig.host.scripts().back())["start_idx"], 0);
  EXPECT_EQ(rig.host.titles(), std::vector<std::string>{"Zoë (Autor) - OwLore v9.8.7"});
  // The exact text is compared, so key order and the two-space indent count as well. The last
  // opened file is replaced in its place, the 12 stays, and no further key is added.
  EXPECT_EQ(read_file(rig.data_dir / "history.json"),
            "{\n  \"last_opened_file\": \"" + book.string() + "\",\n  \"" + book.string() + "\": 12\n}");
}

// Covers both forms of a cancelled dialog: an answer with no paths in it, and no answer prepared
// at all.
TEST(OpenBook, CancelledDialogsChangeNothing) {
  ApiRig rig;
  rig.host.answer_open({});
  rig.call_and_wait("open_file_dialog");  // an empty list
  rig.call_and_wait("open_file_dialog");  // nothing chosen
  // Shows that the dialog did open twice, so the empty results below do not come from calls that
  // were ignored.
  EXPECT_EQ(rig.host.open_filters().size(), 2u);
  EXPECT_TRUE(rig.host.scripts().empty());
  EXPECT_TRUE(rig.host.titles().empty());
  EXPECT_FALSE(std::filesystem::exists(rig.data_dir / "history.json"));
}

// A failed load must leave the open book's text, title, position and history entry as they were;
// the new book may replace them only once it has been read.
TEST(OpenBook, UnreadableBookKeepsTheOpenBookItsTitleAndPosition) {
  ApiRig rig;
  const auto good = test::write_text_book(rig.dir.path(), "Good", "Writer", 20);
  const auto bad = rig.dir.path() / "Bad - Writer.txt";
  write_file(bad, " \t ");
  rig.host.answer_open({good.string()});
  rig.call_and_wait("open_file_dialog");
  // Moves off sentence 0, so that a position reset by the failed load would show up below.
  rig.call_and_wait("skip", json::array({1}));
  const auto history_before = read_file(rig.data_dir / "history.json");

  rig.host.answer_open({bad.string()});
  rig.call_and_wait("open_file_dialog");
  EXPECT_EQ(rig.host.scripts().back(), "alert('Failed to read document.')");
  EXPECT_EQ(rig.api->current_file_path(), good.string());
  EXPECT_EQ(rig.api->sentences().size(), 20u);
  EXPECT_EQ(rig.api->current_meta().title, "Good");
  EXPECT_EQ(rig.api->current_idx(), 1);
  EXPECT_EQ(rig.host.titles(), std::vector<std::string>{"Good (Writer) - OwLore v9.8.7"});
  // The history is unchanged byte for byte, so the unreadable file did not become the last opened
  // one.
  EXPECT_EQ(read_file(rig.data_dir / "history.json"), history_before);
}

// Without " - " in the file name the whole stem becomes the title, and the author falls back to
// "Unknown". A text without headings still yields one chapter.
TEST(OpenBook, TextBookWithoutAuthorInItsNameShowsUnknown) {
  ApiRig rig;
  const auto book = rig.dir.path() / "Plain.txt";
  write_file(book, "One.\nTwo.\n");
  rig.host.answer_open({book.string()});
  rig.call_and_wait("open_file_dialog");
  EXPECT_EQ(rig.host.titles(), std::vector<std::string>{"Plain (Unknown) - OwLore v9.8.7"});
  const auto meta = rig.api->current_meta();
  EXPECT_EQ(meta.author, "Unknown");
  EXPECT_TRUE(meta.epub_images.empty());
  EXPECT_FALSE(meta.cover_bytes);
  EXPECT_EQ(rig.api->chapters().size(), 1u);
}

// The JSON breaks off after a colon. It counts as an empty history, and the entry that could still
// be made out is not rescued.
TEST(OpenBook, DamagedHistoryIsReplacedAtTheNextLoad) {
  TempDir dir;
  write_file(dir.path() / "history.json", R"({"/old/book.txt": 5, "last_opened_file": )");
  ApiRig rig(dir.path());
  EXPECT_EQ(rig.api->history(), ordered_json::object());
  // Reading alone does not touch the damaged file; it is replaced when the next book is opened.
  EXPECT_EQ(read_file(dir.path() / "history.json"), R"({"/old/book.txt": 5, "last_opened_file": )");
  const auto book = test::write_text_book(rig.dir.path(), "New", "Writer", 3);
  rig.host.answer_open({book.string()});
  rig.call_and_wait("open_file_dialog");
  // The new file holds nothing but the last opened book: the old entry is gone, and opening a book
  // at its start stores no position for it.
  EXPECT_EQ(read_file(dir.path() / "history.json"), "{\n  \"last_opened_file\": \"" + book.string() + "\"\n}");
}

// The titles of the books rendered on the page, in order.
std::vector<std::string> rendered_titles(const std::vector<std::string>& scripts) {
  std::vector<std::string> titles;
  for (const auto& script : scripts) {
    // Settings, voice and alert scripts are passed over, so callers can hand in the host's whole
    // record.
    if (script.rfind("renderBook(", 0) == 0) titles.push_back(render_payload(script)["title"]);
  }
  return titles;
}

// A book named from outside takes precedence over the last opened one. Both have saved positions,
// 3 and 5, so that the expected start at 0 cannot come from either.
TEST(OpenFromOutside, ABookNamedBeforeStartUpOpensInPlaceOfTheLastAtItsStart) {
  ApiRig rig;
  const auto last = test::write_text_book(rig.dir.path(), "Last", "Writer", 10);
  const auto earlier = test::write_text_book(rig.dir.path(), "Earlier", "Writer", 10);
  const auto named = test::write_text_book(rig.dir.path(), "Named", "Writer", 10);
  rig.api.reset();
  write_history(rig.data_dir, {{"last_opened_file", last.string()}, {last.string(), 3}, {named.string(), 5}});
  rig.restart();

  // Named before the page has started up: nothing opens yet, and of two
  // named meanwhile the later one opens.
  rig.api->open_path(earlier.string());
  rig.api->open_path(named.string());
  rig.api->wait_idle();
  // open_path just remembers the path until init_app has run, because before that the page is not
  // ready to show a book.
  EXPECT_TRUE(rig.host.scripts().empty());

  rig.call_and_wait("init_app");
  EXPECT_EQ(rendered_titles(rig.host.scripts()), std::vector<std::string>{"Named"});
  EXPECT_EQ(render_payload(rig.host.scripts().back())["start_idx"], 0);
  EXPECT_EQ(rig.api->current_idx(), 0);
  EXPECT_EQ(rig.host.titles(), std::vector<std::string>{"Named (Writer) - OwLore v9.8.7"});
  const auto history = rig.api->history();
  EXPECT_EQ(history["last_opened_file"], named.string());
  // The book started at 0, yet its saved position remains in the history.
  EXPECT_EQ(history[named.string()], 5);
}

// Here init_app has already begun to open the last book when the other is named. That load is
// finished, and the named book follows instead of being lost.
TEST(OpenFromOutside, ABookNamedWhileTheLastLoadsOpensAfterIt) {
  ApiRig rig;
  const auto last = test::write_text_book(rig.dir.path(), "Last", "Writer", 10);
  const auto named = test::write_text_book(rig.dir.path(), "Named", "Writer", 10);
  rig.api.reset();
  write_history(rig.data_dir, {{"last_opened_file", last.string()}, {last.string(), 3}});
  rig.restart();
  // The last book reaches the page; only then is another named.
  rig.host.set_observer([&](const std::string& script) {
    // The observer runs in the middle of start-up, at the moment the first book reaches the page.
    // Looking for the quoted title keeps it from firing again when the second book is rendered.
    if (script.rfind("renderBook(", 0) == 0 && script.find("\"Last\"") != std::string::npos) {
      rig.api->open_path(named.string());
    }
  });
  rig.call_and_wait("init_app");
  // The observer holds references to this test's locals, so it is taken off before they go out of
  // scope.
  rig.host.set_observer({});
  EXPECT_EQ(rendered_titles(rig.host.scripts()), (std::vector<std::string>{"Last", "Named"}));
  EXPECT_EQ(rig.api->current_file_path(), named.string());
  EXPECT_EQ(render_payload(rig.host.scripts().back())["start_idx"], 0);
}

TEST(OpenFromOutside, ABookNamedAfterStartUpOpensAtOnceOnAThreadOfItsOwn) {
  ApiRig rig;
  const auto book = test::write_text_book(rig.dir.path(), "Later", "Writer", 10);
  rig.api.reset();
  // There is no last opened file in this history, so init_app shows no book and "Later" can come
  // from open_path alone.
  write_history(rig.data_dir, {{book.string(), 7}});
  rig.restart();
  rig.call_and_wait("init_app");
  std::optional<std::thread::id> rendered_on;
  // Notes the thread that renders the book. The value is read after wait_idle, when that thread's
  // work is done.
  rig.host.set_observer([&](const std::string& script) {
    if (script.rfind("renderBook(", 0) == 0) rendered_on = std::this_thread::get_id();
  });
  rig.api->open_path(book.string());
  rig.api->wait_idle();
  rig.host.set_observer({});
  ASSERT_TRUE(rendered_on);
  EXPECT_NE(*rendered_on, std::this_thread::get_id());
  EXPECT_EQ(rendered_titles(rig.host.scripts()), std::vector<std::string>{"Later"});
  // The saved position 7 is not used: a book named from outside opens at its start, as one chosen
  // in the dialog does.
  EXPECT_EQ(rig.api->current_idx(), 0);

  // A file that is no book fails as one chosen in the dialog does.
  const auto bad = rig.dir.path() / "Empty - Writer.txt";
  write_file(bad, "");
  rig.api->open_path(bad.string());
  rig.api->wait_idle();
  EXPECT_EQ(rig.host.scripts().back(), "alert('Failed to read document.')");
  EXPECT_EQ(rig.api->current_file_path(), book.string());
}

// Page calls arrive as a name and JSON arguments, so dispatch must check the name, the number and
// the types before it runs anything. A call that does not fit is dropped without a script, an
// alert or an exception.
TEST(Dispatch, UnknownMethodsWrongCountsAndWrongTypesAreIgnored) {
  ApiRig rig;
  const auto book = test::write_text_book(rig.dir.path(), "Book", "Writer", 5);
  rig.call_and_wait("no_such_method");
  rig.call_and_wait("load_book", json::array({book.string(), false}));  // not page-callable
  rig.call_and_wait("_start_play", json::array({0}));
  rig.call_and_wait("init_app", json::array({1}));
  rig.call_and_wait("skip", json::array());
  rig.call_and_wait("skip", json::array({1, 2}));
  // The text "1" is not turned into the number 1.
  rig.call_and_wait("skip", json::array({"1"}));
  rig.call_and_wait("toggle_play", json::array({"x"}));
  rig.call_and_wait("preview_voice", json::array({"v1"}));
  rig.call_and_wait("preview_voice", json::array({nullptr, 1.0}));
  rig.call_and_wait("regenerate_cover_preview", json::array({1, 2}));
  // An object instead of an argument list, even though its content would suit the method.
  rig.call_and_wait("toggle_play", json{{"idx", 1}});
  EXPECT_TRUE(rig.host.scripts().empty());
  // A refused skip must not leave the busy mark set.
  EXPECT_FALSE(rig.api->is_skip_busy());
  EXPECT_TRUE(rig.engine->calls().empty());
  // The application goes on answering.
  rig.call_and_wait("init_app");
  EXPECT_EQ(rig.host.scripts().size(), 3u);
}

// A file that cannot be read as UTF-8 text gives "1.0.0", be it missing, badly encoded or a
// directory. A readable but blank file gives an empty version, not the fallback.
TEST(AppVersion, ReadFromTheVersionFileTrimmed) {
  TempDir dir;
  const struct {
    std::string name;
    std::optional<std::string> content;
    std::string version;
  } cases[] = {
      {"missing", std::nullopt, "1.0.0"},
      {"plain", "2.3.4", "2.3.4"},
      {"padded", " \t2.3.4\r\n\n", "2.3.4"},
      {"unicode blanks", "\u3000\u00a02.0 beta\u2029", "2.0 beta"},
      {"empty", "", ""},
      {"only blanks", " \n ", ""},
      {"not utf-8", "2.\xff", "1.0.0"},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / c.name;
    if (c.content) write_file(path, *c.content);
    EXPECT_EQ(read_app_version(path), c.version) << c.name;
  }
  EXPECT_EQ(read_app_version(dir.path()), "1.0.0");  // a directory
  EXPECT_EQ(get_app_version(), read_app_version(resource_dir() / "version.txt"));
  EXPECT_FALSE(get_app_version().empty());
}

// run_app uses the real data directory rule; the test's XDG_DATA_HOME is set
// before any thread starts (api_environment_support.cpp).
TEST(RunApp, OpensTheWindowWithThePageAndDispatchesPageCalls) {
  const std::string name = "OwLoreRunAppTest";
  const auto data_dir = data_dir_for(name);
  // Clears what an aborted earlier run may have left, as stored window sizes would change the
  // defaults checked below.
  std::filesystem::remove_all(data_dir);
  // The Api of run_app outlives it, so its host does too.
  static auto* host = new test::FakeHost;
  run_app(std::make_shared<test::FakeEngine>(), *host, AppOptions{name, "Tag line", "S", "E"});
  EXPECT_TRUE(std::filesystem::is_directory(data_dir));
  ASSERT_TRUE(host->window());
  const WindowSpec spec = *host->window();
  EXPECT_EQ(spec.title, name + " v" + get_app_version());
  EXPECT_EQ(spec.html, get_html(name, "Tag line", "S", "E"));
  EXPECT_EQ(std::tuple(spec.width, spec.height, spec.min_width, spec.min_height), std::tuple(1000, 700, 600, 400));
  EXPECT_TRUE(host->ran());
  // The page is offered exactly the methods that dispatch knows.
  EXPECT_EQ(spec.methods, (std::vector<std::string>{
                              "cancel_export", "change_export_cover", "go_to_sentence", "init_app",
                              "on_settings_close", "on_settings_open", "open_file_dialog", "open_manual", "prepare_export_dialog", "preview_voice",
                              "regenerate_cover_preview", "save_settings_dict", "select_external_cover", "set_sleep_timer", "skip", "skip_chapter",
                              "start_mp3_export", "stop_preview", "toggle_play"}));
  // Calls the handler the window was given, as the page would. The test has no Api to wait on, so
  // it waits for the voice selection, the last script of a start without a book.
  host->handler()("init_app", json::array());
  EXPECT_TRUE(host->wait_for_script(R"(document.getElementById('voice-select').value = "v1")"));
  EXPECT_FALSE(std::filesystem::exists(data_dir / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(data_dir / "history.json"));
  EXPECT_EQ(spec.app_name, name);
  EXPECT_FALSE(spec.maximized);

  // The window's state goes into the settings, and the next start opens the
  // window as it was left.
  ASSERT_TRUE(spec.on_window_state);
  // The settings file is read straight after this call, so the state must be on disk when it
  // returns.
  spec.on_window_state(WindowState{1234, 777, true});
  const auto stored = ordered_json::parse(read_file(data_dir / "settings.json"));
  EXPECT_EQ(stored["window"], (ordered_json{{"width", 1234}, {"height", 777}, {"maximized", true}}));
  static auto* next = new test::FakeHost;
  // The same name leads to the same data directory, which is how the second run finds the stored
  // size.
  run_app(std::make_shared<test::FakeEngine>(), *next, AppOptions{name, "Tag line", "S", "E"});
  ASSERT_TRUE(next->window());
  EXPECT_EQ(std::tuple(next->window()->width, next->window()->height, next->window()->maximized),
            std::tuple(1234, 777, true));
  // Removes the parent of the data directory as well, so this relies on XDG_DATA_HOME being the
  // test's own.
  std::filesystem::remove_all(data_dir.parent_path());
}

// The files arrive before the page has started up, so they are held until init_app. Of one list
// the first book opens, whereas of two separate open_path calls the later one does.
TEST(RunApp, BooksNamedFromOutsideTheWindowOpenTheFirstAfterStartUp) {
  const std::string name = "OwLoreRunAppOpenTest";
  const auto data_dir = data_dir_for(name);
  std::filesystem::remove_all(data_dir);
  TempDir dir;
  const auto book = test::write_text_book(dir.path(), "Outside", "Writer", 4);
  static auto* host = new test::FakeHost;
  run_app(std::make_shared<test::FakeEngine>(), *host, AppOptions{name, "", "", ""});
  ASSERT_TRUE(host->window());
  ASSERT_TRUE(host->window()->on_open_files);
  host->window()->on_open_files({book.string(), (dir.path() / "second.txt").string()});
  host->handler()("init_app", json::array());
  // Waits for a rendered book and not for a certain script, since the start-up scripts come before
  // it.
  EXPECT_TRUE(host->wait_for([](const std::vector<std::string>& scripts) { return !rendered_titles(scripts).empty(); }));
  EXPECT_EQ(rendered_titles(host->scripts()), std::vector<std::string>{"Outside"});
  std::filesystem::remove_all(data_dir.parent_path());
}

TEST(RunApp, DataDirectoryThatCannotBeCreatedStopsBeforeAnyWindow) {
  // A plain file takes the place of a directory, and the application name below puts the data
  // directory beneath it. Creating that directory must fail, for root too.
  const auto parent = data_dir_for("blocked-by-a-file");
  std::filesystem::create_directories(parent.parent_path());
  write_file(parent, "a file where a directory must go");
  test::FakeHost host;
  EXPECT_THROW(run_app(std::make_shared<test::FakeEngine>(), host, AppOptions{"blocked-by-a-file/OwLore", "", "", ""}),
               std::filesystem::filesystem_error);
  // The error leaves run_app before a window is opened, so the user does not get one whose data
  // could not be stored.
  EXPECT_FALSE(host.window());
  EXPECT_FALSE(host.ran());
  std::filesystem::remove_all(parent.parent_path());
}

}  // namespace
}  // namespace owlore
