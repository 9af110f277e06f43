// The host's file dialogs, answered on the GTK thread as a user would, and
// the end of the process when the window closes while workers still run.
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <thread>

#include "core/api/api.h"
#include "core/system/process.h"
#include "host/gtk/file_filters.h"
#include "host/gtk/gtk_host.h"

namespace owlore {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The init_app call from this page is the signal run_dialog waits for before it opens a dialog.
const char* kPage = "<!DOCTYPE html><html><body><p>dialogs</p><script>window.addEventListener('owloreready', () => window.owlore.api.init_app());</script></body></html>";

// The order matters: tick files the answers of the first filter under books_filter_accepts and
// those of later ones under all_filter_accepts.
const std::vector<FileFilter> kBookFilters = {{"Books", {"*.epub", "*.txt"}}, {"All", {"*.*"}}};

// What the user saw in the dialog.
struct Seen {
  std::vector<std::string> filter_names;
  bool modal = false;
  bool transient_for_main = false;
  // Filled only for a save dialog, and read before tick sets a name of its own.
  std::string current_name;
  std::map<std::string, bool> books_filter_accepts;
  std::map<std::string, bool> all_filter_accepts;
};

// Finds the open file chooser and answers it: with `choose` selected (or
// typed, for a save dialog), or cancelled when `choose` is empty.
class DialogAnswerer {
 public:
  DialogAnswerer(GtkHost& host, fs::path choose, bool save) : host_(host), choose_(std::move(choose)), save_(save) {}

  // The timer starts on the GTK thread, whichever thread calls this. It holds a bare pointer to
  // this object, which must therefore live until tick returns G_SOURCE_REMOVE.
  void arm() {
    host_.dispatch([this] { g_timeout_add(50, &DialogAnswerer::tick, this); });
  }
  Seen seen;

 private:
  // Returns null while no chooser is visible. Only the list is freed, since the windows in it
  // belong to GTK.
  static GtkWidget* find_chooser() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* it = toplevels; it; it = it->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
        found = GTK_WIDGET(it->data);
      }
    }
    g_list_free(toplevels);
    return found;
  }

  // Asks the filter about a bare name, so no file of that name has to exist.
  static bool accepts(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
  }

  // Runs every 50 ms in up to three stages: poll until a dialog is visible, record it once and
  // make the choice, then poll until the chooser reports that choice and accept. An empty choice
  // cancels in the second stage.
  static gboolean tick(gpointer data) {
    auto* self = static_cast<DialogAnswerer*>(data);
    GtkWidget* dialog = find_chooser();
    if (!dialog) return G_SOURCE_CONTINUE;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (!self->inspected_) {
      self->inspected_ = true;
      Seen& seen = self->seen;
      GSList* filters = gtk_file_chooser_list_filters(chooser);
      int i = 0;
      for (GSList* it = filters; it; it = it->next, ++i) {
        auto* filter = GTK_FILE_FILTER(it->data);
        seen.filter_names.emplace_back(gtk_file_filter_get_name(filter));
        auto& table = i == 0 ? seen.books_filter_accepts : seen.all_filter_accepts;
        for (const char* name : {"a.epub", "B.EPUB", "notes.txt", "scan.pdf", "README"}) {
          table[name] = accepts(filter, name);
        }
      }
      g_slist_free(filters);
      seen.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
      seen.transient_for_main = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == self->host_.window();
      if (self->save_) {
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        seen.current_name = name ? name : "";
        g_free(name);
      }
      // Cancelling comes after the recording, so a cancelled dialog still leaves its filter names
      // in seen.
      if (self->choose_.empty()) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
      }
      // A save target need not exist yet, so its folder and name are set apart; an open dialog
      // selects a file that is already there.
      if (self->save_) {
        gtk_file_chooser_set_current_folder(chooser, self->choose_.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, self->choose_.filename().c_str());
      } else {
        gtk_file_chooser_select_filename(chooser, self->choose_.c_str());
      }
      return G_SOURCE_CONTINUE;
    }
    // Selecting loads the folder first; answer once the choice has landed.
    gchar* current = gtk_file_chooser_get_filename(chooser);
    // The chooser gives null while nothing is chosen, which counts as not ready and leads to
    // another tick.
    const bool ready = current && self->choose_ == current;
    g_free(current);
    if (!ready) return G_SOURCE_CONTINUE;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return G_SOURCE_REMOVE;
  }

  GtkHost& host_;
  fs::path choose_;
  bool save_;
  bool inspected_ = false;
};

// Runs one dialog call on a worker, as a page-call handler would, and
// returns its result; the page keeps receiving scripts while it is open.
std::vector<std::string> run_dialog(GtkHost& host, DialogAnswerer& answerer,
                                    const std::function<std::vector<std::string>()>& call, bool* page_live) {
  std::vector<std::string> result;
  WindowSpec spec;
  spec.title = "Dialogs";
  spec.html = kPage;
  spec.methods = Api::page_methods();
  std::atomic<int> pings{0};
  std::promise<void> loaded;
  // A promise can be set only once, so the page must report init_app a single time; a second call
  // would throw.
  host.create_window(spec, [&](const std::string& method, const nlohmann::json&) {
    if (method == "init_app") loaded.set_value();
    if (method == "skip") ++pings;
  });
  // The dialog call blocks until it is answered and host.run() occupies the calling thread, so the
  // scenario needs a thread of its own.
  std::thread worker([&] {
    loaded.get_future().wait();
    // Armed before call(), because nothing after that line runs until the dialog has been
    // answered.
    answerer.arm();
    std::thread pinger([&] {
      // Scripts sent while the dialog is open must still reach the page.
      std::this_thread::sleep_for(1s);
      // The script makes the page call skip, which comes back through the handler above and raises
      // pings, so one count proves the whole round trip.
      host.evaluate("window.owlore.api.skip(1)");
    });
    result = call();
    pinger.join();
    // Allows up to 100 waits of 50 ms, about 5 s, for the ping to come back.
    for (int i = 0; i < 100 && pings == 0; ++i) std::this_thread::sleep_for(50ms);
    *page_live = pings > 0;
    // Lets host.run() return below; result is read only after the worker is joined.
    host.close();
  });
  host.run();
  worker.join();
  return result;
}

fs::path make_temp_dir() {
  // The process id keeps test programs running at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("owlore-dialog-" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

TEST(GtkHostDialogs, OpenShowsTheFiltersAndReturnsTheChosenPath) {
  const fs::path dir = make_temp_dir();
  const fs::path book = dir / "Some Book.EPUB";
  // The file must exist to be selected in an open dialog; its upper-case extension also has to
  // pass the *.epub filter.
  std::ofstream(book) << "x";
  // With exit_on_close off, run() returns after the close and the test can go on to its checks.
  GtkHost host(GtkHost::Options{.exit_on_close = false});
  DialogAnswerer answerer(host, book, false);
  bool page_live = false;
  auto paths = run_dialog(host, answerer, [&] { return host.open_file_dialog(kBookFilters); }, &page_live);
  fs::remove_all(dir);

  EXPECT_EQ(paths, std::vector<std::string>{book.string()});
  EXPECT_EQ(answerer.seen.filter_names, (std::vector<std::string>{"Books (*.epub;*.txt)", "All (*.*)"}));
  EXPECT_EQ(answerer.seen.books_filter_accepts,
            (std::map<std::string, bool>{
                {"a.epub", true}, {"B.EPUB", true}, {"notes.txt", true}, {"scan.pdf", false}, {"README", false}}));
  for (const auto& [name, accepted] : answerer.seen.all_filter_accepts) EXPECT_TRUE(accepted) << name;
  EXPECT_TRUE(answerer.seen.modal);
  EXPECT_TRUE(answerer.seen.transient_for_main);
  EXPECT_TRUE(page_live);
}

TEST(GtkHostDialogs, CancelledOpenReturnsNothing) {
  GtkHost host(GtkHost::Options{.exit_on_close = false});
  DialogAnswerer answerer(host, {}, false);
  bool page_live = false;
  auto paths = run_dialog(host, answerer, [&] { return host.open_file_dialog(kBookFilters); }, &page_live);
  EXPECT_TRUE(paths.empty());
  // Shows that a dialog really appeared, so the empty result comes from cancelling it.
  EXPECT_EQ(answerer.seen.filter_names.size(), 2u);
}

TEST(GtkHostDialogs, SaveOffersTheDefaultNameAndReturnsTheTarget) {
  const fs::path dir = make_temp_dir();
  const fs::path target = dir / "Title - Author.m4b";
  GtkHost host(GtkHost::Options{.exit_on_close = false});
  DialogAnswerer answerer(host, target, true);
  bool page_live = false;
  auto paths = run_dialog(
      host, answerer, [&] { return host.save_file_dialog("Title - Author.m4b", {{"Audiobook", {"*.m4b"}}}); },
      &page_live);
  fs::remove_all(dir);

  EXPECT_EQ(paths, std::vector<std::string>{target.string()});
  EXPECT_EQ(answerer.seen.current_name, "Title - Author.m4b");
  EXPECT_EQ(answerer.seen.filter_names, std::vector<std::string>{"Audiobook (*.m4b)"});
  EXPECT_TRUE(answerer.seen.modal);
  EXPECT_TRUE(page_live);
}

TEST(GtkHostFilters, GlobsMatchBothCasesAndAllMeansEveryFile) {
  // Each letter becomes a pair of both cases and other characters stand, so *.M4B gives
  // *.[mM]4[bB]. The pattern *.* becomes * because it must also match names without a dot.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"*.epub", "*.[eE][pP][uU][bB]"}, {"*.M4B", "*.[mM]4[bB]"}, {"*.*", "*"}, {"*", "*"}};
  for (const auto& [pattern, glob] : cases) EXPECT_EQ(gtk::filter_glob(pattern), glob) << pattern;
  EXPECT_EQ(gtk::filter_label({"Images", {"*.jpg", "*.jpeg", "*.png", "*.webp"}}),
            "Images (*.jpg;*.jpeg;*.png;*.webp)");
}

// The child half of the next test: a window whose page-call handler leaves a
// busy worker behind and then closes the window.
TEST(GtkHostFilters, BooksWhoseNamesAreNotUtf8StillMatchTheirFilter) {
  const FileFilter books{"Books", {"*.epub", "*.txt"}};
  // The bytes \xe9, \xff and \xfe are not valid UTF-8 here, yet the ending still decides. The name
  // epub fails for want of a dot, and book.epub.part because .epub is not at its end.
  const struct {
    std::string name;
    bool match;
  } cases[] = {
      {"Caf\xe9.epub", true},  {"\xff\xfe.TXT", true},  {"plain.epub", true},
      {"Caf\xe9.pdf", false},  {"epub", false},           {"book.epub.part", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gtk::filter_matches_name(books, c.name), c.match) << c.name;
  EXPECT_TRUE(gtk::filter_matches_name({"All", {"*.*"}}, "no-dot-\x80"));
}

// The DISABLED_ prefix keeps this out of ordinary runs; the next test starts it in a process of
// its own, as the default options end the process on close.
TEST(GtkHostClose, DISABLED_ChildClosesWithABusyWorker) {
  GtkHost host;
  WindowSpec spec;
  spec.html = "<!DOCTYPE html><html><body><script>"
              "window.addEventListener('owloreready', () => window.owlore.api.init_app());"
              "</script></body></html>";
  spec.methods = Api::page_methods();
  // Nothing clears spin, so the thread never finishes. Destroying the still joinable busy in a
  // normal exit would call std::terminate, and the parent would not see exit code 0.
  static std::atomic<bool> spin{true};
  static std::thread busy;
  host.create_window(spec, [&](const std::string&, const nlohmann::json&) {
    busy = std::thread([] {
      while (spin) std::this_thread::sleep_for(10ms);
    });
    std::printf("closing with a busy worker\n");
    host.close();
  });
  host.run();
  // Printed only if run() comes back, which the parent takes as a failure.
  std::printf("run returned\n");
}

TEST(GtkHostClose, ClosingTheWindowEndsTheProcessAtOnce) {
  // Starts this same test program again, with the filter narrowed to the child test.
  auto result = Process::run({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                              "--gtest_filter=GtkHostClose.DISABLED_ChildClosesWithABusyWorker"},
                             ProcessOptions{.capture_output = true, .stdin_text = {}});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("closing with a busy worker"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("run returned"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace owlore
