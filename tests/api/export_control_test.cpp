// Export control through the dispatch table: the cover the dialog shows, the
// save dialog's proposal, and the export worker's reports.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <thread>

#include "api_fakes.h"
#include "core/api/script.h"
#include "core/image/cover_generator.h"

namespace owlore {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::ApiRig;
using test::Clock;

// What the export received, and what it reports back.
struct ExportRecord {
  std::mutex mutex;
  int calls = 0;
  std::vector<Chapter> chapters;
  std::string voice, path, title, author;
  double rate = 0;
  // Empty when the request carried no cover, which is a different thing from a cover of zero
  // bytes.
  std::optional<std::string> cover;
  ExportFormat format = ExportFormat::m4b;
  bool subtitles = false;
};

// Makes an export that does no work: it copies the request into the record, passes the given
// percentages to the progress callback in order, then throws or returns the given outcome. The
// record is filled before anything can fail, so a test can look at it however the export ended.
// The lambda shares ownership of the record, and with fail set the outcome is not used.
ExportFunction recording_export(const std::shared_ptr<ExportRecord>& record, std::vector<int> progress,
                                bool fail = false, ExportOutcome outcome = {ExportResult::written, {}, 0, {}, {}}) {
  return [record, progress, fail, outcome](const ExportRequest& request, const std::function<void(int)>& progress_cb,
                                           const CancelToken&) {
    {
      // The lock ends with this block, before the progress callback runs, so whatever that
      // callback sets off never runs with the record locked.
      std::lock_guard lock(record->mutex);
      ++record->calls;
      record->chapters = request.book->chapter_records();
      record->voice = request.voice_id;
      record->rate = request.rate_val;
      record->path = request.output_path;
      record->title = request.title;
      record->author = request.author;
      record->cover = request.cover_bytes;
      record->format = request.format;
      record->subtitles = request.subtitles;
    }
    for (int p : progress) progress_cb(p);
    // Thrown after the progress reports, so a failing export has already moved the progress bar
    // when the error arrives.
    if (fail) throw std::runtime_error("the export reports an error");
    return outcome;
  };
}

// Cuts the JSON out of the script call. "openExportDialog(" is 17 characters and the closing
// parenthesis is one more, hence the length of size minus 18. The ordered type keeps the keys in
// the order in which they were sent, so a comparison of dumps checks that order too.
ordered_json dialog_payload(const std::string& script) {
  EXPECT_EQ(script.rfind("openExportDialog(", 0), 0u) << script;
  return ordered_json::parse(script.substr(17, script.size() - 18));
}

// The script expected after a change of cover. The position counts from one, and 0 of 0 stands for
// a cover that is not one of the book's candidates.
std::string preview(const std::string& cover, int position, int count) {
  return script::update_export_preview(script::cover_data_url(cover), position, count);
}

// The one object that the export dialog's Export button sends.
json export_choice(const json& title, const json& author, const json& format, const json& subtitles) {
  // The outer array is the argument list of the call, with the object as its one argument. The
  // parameters are json rather than strings so that a test can send a value of the wrong type,
  // such as "yes" for the subtitles.
  return json::array({json{{"title", title}, {"author", author}, {"format", format}, {"subtitles", subtitles}}});
}

// Opens a book through the same command as the page does. The answer has to be queued before the
// call that asks for it, and the clear at the end drops what loading sent to the page, so a test
// sees just the scripts of its own steps.
std::filesystem::path open_book(ApiRig& rig, const std::filesystem::path& book) {
  rig.host.answer_open({book.string()});
  rig.call_and_wait("open_file_dialog");
  EXPECT_FALSE(rig.api->sentences().empty()) << book;
  rig.host.clear();
  return book;
}

TEST(ExportDialog, SaveDialogProposesTheCleanedFileNameAndCancelStartsNothing) {
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{"A/B: C?", "D"}, "AB C - D.m4b"},
      {{"", ""}, " - .m4b"},
      {{"<Tales> | \"Told\"", "Grimm*\\"}, "Tales  Told - Grimm.m4b"},
  };
  auto record = std::make_shared<ExportRecord>();
  ApiRig rig({}, recording_export(record, {}));
  for (const auto& [fields, name] : cases) {
    // An empty list of paths is the answer of a cancelled dialog.
    rig.host.answer_save({});
    rig.call_and_wait("start_export", export_choice(fields.first, fields.second, "m4b", false));
  }
  // No answer is queued for this fourth call, and it must end as a cancel does: the name is
  // proposed, but nothing is exported.
  rig.call_and_wait("start_export", export_choice("No", "Answer", "m4b", false));
  EXPECT_EQ(rig.host.save_names(),
            (std::vector<std::string>{"AB C - D.m4b", " - .m4b", "Tales  Told - Grimm.m4b", "No - Answer.m4b"}));
  // The host keeps the filters of save dialogs in the same list as those of open dialogs, so the
  // last entry belongs to the save dialog just shown.
  const auto filters = rig.host.open_filters().back();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].description, "Audiobook");
  EXPECT_EQ(filters[0].patterns, std::vector<std::string>{"*.m4b"});
  // The progress overlay must not appear until a target has been chosen.
  EXPECT_TRUE(rig.host.scripts().empty());
  EXPECT_EQ(record->calls, 0);
}

// The dialog's format choice reaches the save dialog and the export; a
// choice the page cannot make starts nothing.
TEST(ExportDialog, FormatChoiceReachesTheSaveDialogAndTheExport) {
  auto record = std::make_shared<ExportRecord>();
  ApiRig rig({}, recording_export(record, {}));
  open_book(rig, test::write_text_book(rig.dir.path(), "Book", "Writer", 2));
  // The title "T.1" is there for its dot: the text after it must not be taken for an extension, so
  // the name becomes "T.1 - A.epub".
  const struct {
    json args;
    const char* name;
    const char* filter;
    const char* pattern;
    ExportFormat format;
    bool subtitles;
  } cases[] = {
      {export_choice("T", "A", "m4b", false), "T - A.m4b", "Audiobook", "*.m4b", ExportFormat::m4b, false},
      {export_choice("T", "A", "m4b", true), "T - A.m4b", "Audiobook", "*.m4b", ExportFormat::m4b, true},
      {export_choice("T.1", "A", "epub", false), "T.1 - A.epub", "Read-along book", "*.epub", ExportFormat::epub, false},
      // A read-along book carries its timing inside; there are no subtitles beside it.
      {export_choice("T", "A", "epub", true), "T - A.epub", "Read-along book", "*.epub", ExportFormat::epub, false},
  };
  // One record serves all the cases, so the expected count grows by one with each of them.
  int calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto target = (rig.dir.path() / c.name).string();
    rig.host.answer_save({target});
    rig.call_and_wait("start_export", c.args);
    EXPECT_EQ(rig.host.save_names().back(), c.name);
    const auto filters = rig.host.open_filters().back();
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].description, c.filter);
    EXPECT_EQ(filters[0].patterns, std::vector<std::string>{c.pattern});
    // Held until the end of this pass and released before the next export starts, which needs the
    // same mutex to write its record.
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->calls, ++calls);
    EXPECT_EQ(record->path, target);
    EXPECT_EQ(record->format, c.format);
    EXPECT_EQ(record->subtitles, c.subtitles);
  }
  // Counted before the bad choices, so that an unchanged number afterwards shows they were turned
  // down before a save dialog opened.
  const std::size_t dialogs = rig.host.save_names().size();
  // In turn: an unknown format, subtitles that are text instead of a boolean, an object without
  // format and subtitles, and four separate arguments in place of the one object.
  for (const json& args : {export_choice("T", "A", "mp3", false), export_choice("T", "A", "m4b", "yes"),
                           json::array({json{{"title", "T"}, {"author", "A"}}}), json::array({"T", "A", "m4b", false})}) {
    rig.call_and_wait("start_export", args);
  }
  EXPECT_EQ(rig.host.save_names().size(), dialogs);
  EXPECT_EQ(record->calls, calls);
}

// An export that goes on from one that a crash or a kill interrupted says
// so on the progress overlay until it can tell the time left.
TEST(ExportWorker, AnExportThatGoesOnSaysSoWithTheShareDoneBefore) {
  // Stands for an export that finds 63 % already done. It calls resumed before the first progress
  // report, since the message on the overlay has to be known by then, and the callback is
  // optional, so it is tested first.
  const ExportFunction resuming = [](const ExportRequest& request, const std::function<void(int)>& progress_cb,
                                     const CancelToken&) {
    if (request.resumed) request.resumed(63);
    for (const int p : {63, 70, 100}) progress_cb(p);
    return ExportOutcome{ExportResult::written, {}, 0, {}, {}};
  };
  ApiRig rig({}, resuming);
  open_book(rig, test::write_text_book(rig.dir.path(), "Book", "Writer", 4));
  rig.host.answer_save({(rig.dir.path() / "out.m4b").string()});
  rig.call_and_wait("start_export", export_choice("T", "A", "m4b", false));
  const auto scripts = rig.host.scripts();
  // Guards the two indexes below. Script 0 comes before the progress reports, so 1 and 2 are the
  // reports of 63 and 70.
  ASSERT_GE(scripts.size(), 3u);
  EXPECT_EQ(scripts[1], "updateExportProgress(63, \"Resuming the export (63 % done before)\")");
  // The bar moves on to 70, but the text still names 63, the share that was done before this run.
  EXPECT_EQ(scripts[2], "updateExportProgress(70, \"Resuming the export (63 % done before)\")");
}

TEST(ExportWorker, RunsWithTheSavedSettingsAndAnnouncesTheEnd) {
  auto record = std::make_shared<ExportRecord>();
  ApiRig rig({}, recording_export(record, {0, 42, 85, 90, 95, 100}));
  open_book(rig, test::write_text_book(rig.dir.path(), "Book", "Writer", 4));
  // These saved values, v2 at 1.25, are the ones the export must receive at the end of the test.
  rig.call_and_wait("save_settings_dict", json::array({json{{"voice", "v2"}, {"rate_val", 1.25}}}));
  // A voice being tried in the settings dialog does not reach the export.
  rig.call_and_wait("preview_voice", json::array({"v1", 3.0}));
  // Waits for the preview to finish before the host is cleared; otherwise its last script could
  // land among those of the export and break the exact comparison below.
  ASSERT_TRUE(rig.host.wait_for_script("setPreviewState(false)"));
  rig.host.clear();

  const auto target = (rig.dir.path() / "out.m4b").string();
  // The dialog answers with two paths, and the export must take the first.
  rig.host.answer_save({target, "/second/choice.m4b"});
  rig.call_and_wait("start_export", export_choice("Title ü", "Author", "m4b", false));
  // Compares the whole list, so a report that is missing, doubled or out of order fails the test.
  EXPECT_EQ(rig.host.scripts(),
            (std::vector<std::string>{"showExportProgress(true)", "updateExportProgress(0)",
                                      "updateExportProgress(42)", "updateExportProgress(85)",
                                      "updateExportProgress(90)", "updateExportProgress(95)",
                                      "updateExportProgress(100)", "showExportProgress(false)",
                                      "alert('Export Complete!')"}));
  const auto evaluations = rig.host.evaluations();
  // Entry 6 is the report of 100 and entry 7 hides the overlay. The full bar has to stay in sight
  // for at least half a second between them.
  EXPECT_GE(evaluations[7].at - evaluations[6].at, std::chrono::milliseconds(500));
  // The message says where the audiobook went and offers to show it there.
  const auto messages = rig.host.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].detail, "The audiobook is \"" + target + "\".");
  ASSERT_TRUE(messages[0].action);
  EXPECT_EQ(messages[0].action->label, "Show in Folder");

  std::lock_guard lock(record->mutex);
  EXPECT_EQ(record->calls, 1);
  EXPECT_EQ(record->voice, "v2");
  EXPECT_EQ(record->rate, 1.25);
  EXPECT_EQ(record->path, target);
  EXPECT_EQ(record->title, "Title ü");
  EXPECT_EQ(record->author, "Author");
  EXPECT_FALSE(record->cover);  // the dialog never chose one
  ASSERT_EQ(record->chapters.size(), 1u);
  // The book makes one chapter, and that chapter must carry the same sentences as the open book.
  EXPECT_EQ(record->chapters[0].sentences, rig.api->sentences());
  // The start times came back with the outcome; the open book is as it was.
  EXPECT_EQ(rig.api->chapters()[0].start_sec, 0.0);
}

// The completion message names what was made and where; its Show in Folder,
// on a desktop where nothing can show a folder, says why and what to
// install instead of doing nothing. No session bus here, so the folder goes
// to xdg-open: a stand-in that fails as the real one does when it finds no
// program (status 3), or none at all on PATH.
TEST(ExportWorker, TheMessageNamesWhatWasMadeAndShowInFolderSaysWhyItCannot) {
  // The cases cover both kinds of output and three states of the opener: one that finds no
  // program, none on PATH, and one that works. The working one writes its first argument to a file
  // named after its own path with ".opened" added, which the test reads back.
  const struct {
    const char* name;
    const char* format;
    const char* opener;  // the stand-in xdg-open's script; null: no xdg-open at all
    const char* made;
    const char* install;  // what the second message asks to install; null: no second message
  } cases[] = {
      {"audiobook, opener finds nothing", "m4b", "#!/bin/sh\nexit 3\n", "audiobook",
       "install a file manager, for example the package nautilus, thunar or pcmanfm."},
      {"read-along book, no opener", "epub", nullptr, "read-along book",
       "install the package xdg-utils and a file manager, for example nautilus, thunar or pcmanfm."},
      {"read-along book, the folder opens", "epub", "#!/bin/sh\necho \"$1\" > \"$0.opened\"\n", "read-along book",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir bin;
    if (c.opener) {
      test::write_file(bin.path() / "xdg-open", c.opener);
      std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
    }
    const std::string old_path = ::getenv("PATH");
    ::setenv("PATH", bin.path().c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    {
      auto record = std::make_shared<ExportRecord>();
      ApiRig rig({}, recording_export(record, {100}));
      const auto target = rig.dir.path() / (std::string("T - A.") + (c.format == std::string("m4b") ? "m4b" : "epub"));
      rig.host.answer_save({target.string()});
      rig.call_and_wait("start_export", export_choice("T", "A", c.format, false));
      auto messages = rig.host.messages();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, "Export Complete!");
      EXPECT_EQ(messages[0].detail, std::string("The ") + c.made + " is \"" + target.string() + "\".");
      ASSERT_TRUE(messages[0].action);
      EXPECT_EQ(messages[0].action->label, "Show in Folder");
      // Does what a click on the button would do. The result may come later, so both branches
      // below wait for it.
      messages[0].action->run();
      if (c.install) {
        ASSERT_TRUE(test::eventually([&] { return rig.host.messages().size() == 2; }));
        // The earlier list is a copy and does not grow, so it has to be fetched again to see the
        // second message.
        messages = rig.host.messages();
        EXPECT_EQ(messages[1].text, "The folder cannot be shown.");
        EXPECT_EQ(messages[1].detail, std::string("No program to show folders was found. The ") + c.made +
                                          " is in the folder \"" + rig.dir.path().string() +
                                          "\". To show folders from OwLore, " + c.install);
        EXPECT_EQ(messages[1].kind, Message::Kind::info);
        EXPECT_FALSE(messages[1].action);
      } else {
        // The stand-in makes its file before it writes into it.
        const auto opened = bin.path() / "xdg-open.opened";
        const std::string folder = rig.dir.path().string() + "\n";
        EXPECT_TRUE(test::eventually(
            [&] { return std::filesystem::exists(opened) && test::read_file(opened) == folder; }));
        EXPECT_EQ(test::read_file(opened), folder);
        // Lets pending work finish first, so that a second message sent late would still be
        // counted here.
        rig.api->wait_idle();
        EXPECT_EQ(rig.host.messages().size(), 1u);
      }
    }
    ::setenv("PATH", old_path.c_str(), 1);
  }
}

// "Export Complete!" only for an audiobook that was written; otherwise the
// user reads what went wrong, and a cancel the user asked for says nothing.
TEST(ExportWorker, TellsTheUserHowTheExportEnded) {
  // The last field holds the final two scripts of each run. For the endings that tell the user
  // something they are the hiding of the overlay and the alert. For the cancel they are the last
  // progress report and the hiding, which shows that no alert followed.
  const struct {
    const char* name;
    ExportOutcome outcome;
    bool fail;
    std::vector<std::string> last;
  } cases[] = {
      {"written", {ExportResult::written, {}, 0, {}, {}}, false, {"showExportProgress(false)", "alert('Export Complete!')"}},
      {"written without two sentences",
       {ExportResult::written, {}, 2, {}, {}},
       false,
       {"showExportProgress(false)",
        "alert('Export Complete! 2 sentences could not be spoken and are missing from the audiobook.')"}},
      {"failed",
       {ExportResult::failed, "cannot write the audiobook: No space left on device", 0, {}, {}},
       false,
       {"showExportProgress(false)", "alert('Export failed: cannot write the audiobook: No space left on device.')"}},
      {"nothing to speak",
       {ExportResult::nothing_to_speak, {}, 0, {}, {}},
       false,
       {"showExportProgress(false)", "alert('Export failed: the book has no text to speak.')"}},
      {"threw", {}, true, {"showExportProgress(false)", "alert('Export failed: the export reports an error.')"}},
      {"cancelled", {ExportResult::cancelled, {}, 0, {}, {}}, false, {"updateExportProgress(10)", "showExportProgress(false)"}},
  };
  for (const auto& c : cases) {
    auto record = std::make_shared<ExportRecord>();
    ApiRig rig({}, recording_export(record, {10}, c.fail, c.outcome));
    rig.host.answer_save({"/nowhere/out.m4b"});
    rig.call_and_wait("start_export", export_choice("T", "A", "m4b", false));
    const auto scripts = rig.host.scripts();
    // Without two scripts, the range that starts at end() - 2 below would be invalid.
    ASSERT_GE(scripts.size(), 2u) << c.name;
    EXPECT_EQ(scripts.front(), "showExportProgress(true)") << c.name;
    EXPECT_EQ(std::vector<std::string>(scripts.end() - 2, scripts.end()), c.last) << c.name;
    // Holds for the export that threw as well: an exception must also clear the running state, or
    // no further export could start.
    EXPECT_FALSE(rig.api->export_running()) << c.name;
  }
}

// Cancel in the overlay reaches the running export's token; closing the
// window waits for the export to have cleaned up.
TEST(ExportWorker, CancelReachesTheRunningExport) {
  std::atomic<bool> saw_cancel{false};
  std::atomic<bool> started{false};
  ExportFunction waiting = [&](const ExportRequest&, const std::function<void(int)>& progress_cb,
                               const CancelToken& cancel) {
    progress_cb(0);
    started = true;
    // Blocks until the token is cancelled or ten seconds have passed. If no cancel comes, the
    // export ends as written and the flag stays false, so the test fails instead of hanging.
    saw_cancel = cancel.wait_for(std::chrono::seconds(10));
    return ExportOutcome{saw_cancel ? ExportResult::cancelled : ExportResult::written, {}, 0, {}, {}};
  };
  // The same export is stopped in two ways: by the overlay's cancel command, and by the call that
  // waits for the end, as on closing the window.
  for (const bool by_button : {true, false}) {
    started = false;
    saw_cancel = false;
    ApiRig rig({}, waiting);
    rig.host.answer_save({"/nowhere/out.m4b"});
    // Dispatched without waiting, since this export does not end until it is cancelled.
    rig.api->dispatch("start_export", export_choice("T", "A", "m4b", false));
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!started && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(started);
    EXPECT_TRUE(rig.api->export_running());
    // A second export cannot start while one runs: not even its save dialog opens.
    ExportRequest choice;
    choice.title = "T";
    choice.author = "A";
    rig.api->start_export(choice);
    // Still the one dialog of the first export.
    EXPECT_EQ(rig.host.save_names().size(), 1u);
    if (by_button) {
      rig.api->dispatch("cancel_export", json::array());
      rig.api->wait_idle();
    } else {
      // True means that the export ended within the time given.
      EXPECT_TRUE(rig.api->stop_export_and_wait(std::chrono::seconds(5)));
    }
    EXPECT_TRUE(saw_cancel) << by_button;
    EXPECT_FALSE(rig.api->export_running());
    rig.api->wait_idle();
    EXPECT_EQ(rig.host.scripts().back(), "showExportProgress(false)") << by_button;
  }
}

// The rig is built without an export function, so the real one runs from the dialog to a file on
// disk. How many progress reports it makes is not fixed, which is why the scripts are checked from
// the end of the list.
TEST(ExportWorker, WithoutAStandInTheRealExportWritesTheAudiobook) {
  ApiRig rig;
  open_book(rig, test::write_text_book(rig.dir.path(), "Real", "Writer", 2));
  rig.call_and_wait("prepare_export_dialog");
  rig.host.clear();
  const auto target = rig.dir.path() / "Real - Writer.m4b";
  rig.host.answer_save({target.string()});
  rig.call_and_wait("start_export", export_choice("Real", "Writer", "m4b", false));
  const auto scripts = rig.host.scripts();
  ASSERT_GE(scripts.size(), 4u);
  EXPECT_EQ(scripts.front(), "showExportProgress(true)");
  EXPECT_EQ(scripts[scripts.size() - 3], "updateExportProgress(100)");
  EXPECT_EQ(scripts[scripts.size() - 2], "showExportProgress(false)");
  EXPECT_EQ(scripts.back(), "alert('Export Complete!')");
  EXPECT_TRUE(std::filesystem::is_regular_file(target));
  EXPECT_GT(std::filesystem::file_size(target), 0u);
  // The export's speech used the saved settings' defaults.
  for (const auto& call : rig.engine->calls()) EXPECT_EQ(call.voice, "");
}

TEST(ExportDialog, NothingOpensWithoutABook) {
  ApiRig rig;
  rig.call_and_wait("prepare_export_dialog");
  rig.call_and_wait("change_export_cover", json::array({1}));
  EXPECT_TRUE(rig.host.scripts().empty());
}

TEST(ExportDialog, CandidatesWrapAroundAtBothEnds) {
  ApiRig rig;
  const auto book = test::write_epub_with_images(rig.dir.path(), 3);
  open_book(rig, book);
  // The open book holds its pictures by reference; here they are read.
  std::vector<std::string> images;
  // Reads the pictures in the order of the candidates, so that the position in this list equals
  // cover_idx.
  for (const CoverCandidate& candidate : rig.api->current_meta().epub_images) {
    images.push_back(read_cover_candidate(book, candidate).value_or(""));
  }
  ASSERT_EQ(images.size(), 3u);
  std::vector<std::string> marked;
  // What is shown and stored is the picture with its watermark, so the expected covers get the
  // same treatment.
  for (const auto& image : images) marked.push_back(CoverGenerator::apply_watermark(image));

  rig.call_and_wait("prepare_export_dialog");
  ASSERT_EQ(rig.host.scripts().size(), 1u);
  const auto payload = dialog_payload(rig.host.scripts()[0]);
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(payload.dump(), ordered_json({{"title", "Pictures"},
                                          {"author", "Painter"},
                                          {"cover_src", script::cover_data_url(marked[0])},
                                          {"has_images", true},
                                          {"image_count", 3},
                                          {"image_idx", 0}})
                                .dump());

  // Each step starts where the one before ended, beginning at 0. A step of -1 from 0 leads to 2,
  // and a step of 1 from 2 leads back to 0.
  const struct {
    int direction;
    int index;
  } steps[] = {{-1, 2}, {1, 0}, {1, 1}, {1, 2}, {1, 0}, {-1, 2}, {-1, 1}};
  for (const auto& step : steps) {
    rig.host.clear();
    rig.call_and_wait("change_export_cover", json::array({step.direction}));
    // The index counts from zero and the label from one: index 2 is shown as 3 of 3.
    EXPECT_EQ(rig.host.scripts(), std::vector<std::string>{preview(marked[step.index], step.index + 1, 3)});
    const auto meta = rig.api->current_meta();
    EXPECT_EQ(meta.cover_idx, step.index);
    EXPECT_EQ(meta.cover_bytes, marked[step.index]);
  }

  // A picked image clears the position label; reopening shows the first candidate again.
  const auto picked = rig.dir.path() / "picked.png";
  test::write_file(picked, images[2]);
  rig.host.clear();
  rig.host.answer_open({picked.string()});
  rig.call_and_wait("select_external_cover");
  EXPECT_EQ(rig.host.scripts(), std::vector<std::string>{preview(marked[2], 0, 0)});
  // The last step above ended at 1, and picking a file leaves that index alone.
  EXPECT_EQ(rig.api->current_meta().cover_idx, 1);
  rig.host.clear();
  rig.call_and_wait("prepare_export_dialog");
  EXPECT_EQ(dialog_payload(rig.host.scripts().at(0))["cover_src"], script::cover_data_url(marked[0]));
  EXPECT_EQ(rig.api->current_meta().cover_idx, 0);
}

TEST(ExportDialog, TextBookKeepsItsCoverUntilAnotherBookIsLoaded) {
  auto record = std::make_shared<ExportRecord>();
  ApiRig rig({}, recording_export(record, {}));
  open_book(rig, test::write_text_book(rig.dir.path(), "Plain", "Writer", 2));
  rig.call_and_wait("prepare_export_dialog");
  const auto first = dialog_payload(rig.host.scripts().at(0));
  // A plain text book has no pictures to step through, yet the dialog must still show a cover,
  // which is made when the dialog is first prepared.
  EXPECT_EQ(first["has_images"], false);
  EXPECT_EQ(first["image_count"], 0);
  EXPECT_EQ(first["image_idx"], 0);
  const auto cover = rig.api->current_meta().cover_bytes;
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->substr(0, 2), "\xFF\xD8");  // a JPEG
  EXPECT_EQ(first["cover_src"], script::cover_data_url(*cover));

  rig.host.clear();
  rig.call_and_wait("prepare_export_dialog");
  EXPECT_EQ(dialog_payload(rig.host.scripts().at(0))["cover_src"], first["cover_src"]);
  rig.call_and_wait("change_export_cover", json::array({1}));  // no candidates: nothing
  // The one script is the dialog's own; the attempt to change the cover added none.
  EXPECT_EQ(rig.host.scripts().size(), 1u);

  // A drawn text cover from the dialog's fields is shown without a position
  // and is the one exported; the book's own title stays.
  rig.host.clear();
  rig.call_and_wait("regenerate_cover_preview", json::array({"Other", "Name"}));
  const auto drawn = rig.api->current_meta().cover_bytes;
  ASSERT_TRUE(drawn);
  EXPECT_EQ(rig.host.scripts(), std::vector<std::string>{preview(*drawn, 0, 0)});
  EXPECT_EQ(rig.api->current_meta().title, "Plain");
  rig.host.clear();
  rig.call_and_wait("prepare_export_dialog");
  // Reopening keeps the drawn cover. A book with pictures behaves differently and goes back to its
  // first candidate.
  EXPECT_EQ(dialog_payload(rig.host.scripts().at(0))["cover_src"], script::cover_data_url(*drawn));
  rig.host.answer_save({"/nowhere/x.m4b"});
  rig.call_and_wait("start_export", export_choice("Other", "Name", "m4b", false));
  EXPECT_EQ(record->cover, drawn);

  // Another book starts without a cover.
  open_book(rig, test::write_text_book(rig.dir.path(), "Next", "Writer", 2));
  EXPECT_FALSE(rig.api->current_meta().cover_bytes);
}

TEST(ExportDialog, PickedImageFailuresKeepTheCover) {
  ApiRig rig;
  open_book(rig, test::write_text_book(rig.dir.path(), "Plain", "Writer", 2));
  rig.call_and_wait("prepare_export_dialog");
  const auto cover = rig.api->current_meta().cover_bytes;
  ASSERT_TRUE(cover);
  // A directory with a picture's name: the path exists and matches the filter, but it cannot be
  // read as a file.
  std::filesystem::create_directory(rig.dir.path() / "folder.png");
  // Neither may a file that is no picture, or only the start of one, become
  // the audiobook's cover.
  test::write_file(rig.dir.path() / "text.png", "not an image at all");
  // The first half of a real JPEG begins like a picture, so a look at the first bytes alone would
  // accept it.
  const std::string jpeg = CoverGenerator::generate_image_bytes("Half", "Picture");
  test::write_file(rig.dir.path() / "half.jpg", jpeg.substr(0, jpeg.size() / 2));
  const std::string unreadable[] = {(rig.dir.path() / "missing.png").string(),
                                    (rig.dir.path() / "folder.png").string(),
                                    (rig.dir.path() / "text.png").string(),
                                    (rig.dir.path() / "half.jpg").string()};
  for (const auto& path : unreadable) {
    rig.host.clear();
    rig.host.answer_open({path});
    rig.call_and_wait("select_external_cover");
    EXPECT_EQ(rig.host.scripts(), std::vector<std::string>{"alert('Failed to load image')"}) << path;
    // A failed pick must leave the earlier cover byte for byte as it was.
    EXPECT_EQ(rig.api->current_meta().cover_bytes, cover) << path;
  }

  // Cancelled or an empty answer: nothing at all.
  rig.host.clear();
  // One empty answer for two calls: the first gets an empty list and the second finds nothing
  // queued. Neither may raise the alert, since the user has merely cancelled.
  rig.host.answer_open({});
  rig.call_and_wait("select_external_cover");
  rig.call_and_wait("select_external_cover");
  EXPECT_TRUE(rig.host.scripts().empty());
  const auto filters = rig.host.open_filters().back();
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].description, "Images");
  EXPECT_EQ(filters[0].patterns, (std::vector<std::string>{"*.jpg", "*.jpeg", "*.png", "*.webp"}));
  EXPECT_EQ(filters[1].patterns, std::vector<std::string>{"*.*"});
}

}  // namespace
}  // namespace owlore
