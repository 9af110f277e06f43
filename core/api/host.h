// The web view host, as the native side sees it.
//
// The controllers reach the page only through this interface; the WebKitGTK
// window implements it, and tests use a recording fake. Every method but
// create_window and run may be called from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace owlore {

// A dialog filter, e.g. {"Books", {"*.epub", "*.txt"}}, shown as "Books (*.epub;*.txt)".
struct FileFilter {
  std::string description;
  std::vector<std::string> patterns;
};

// The main window's size in its normal (not maximised) state, and whether
// it is maximised.
struct WindowState {
  int width = 1000;
  int height = 700;
  bool maximized = false;
};

struct WindowSpec {
  std::string title;
  std::string html;
  int width = 1000;
  int height = 700;
  int min_width = 600;
  int min_height = 400;
  // The methods the page may call; the host publishes exactly these.
  std::vector<std::string> methods;
  bool maximized = false;
  // The application's name, the title of its message boxes.
  std::string app_name = "OwLore";
  // Told the window's state after the user has resized, maximised or
  // restored it (once the change has settled) and when it closes; on the
  // host's UI thread. May be empty.
  std::function<void(const WindowState&)> on_window_state;
  // Told the books that the user asked to open from outside the window (named
  // on the program's command line, at this start or a later one), as local
  // paths; on the host's UI thread, and it must return at once. May be empty.
  std::function<void(const std::vector<std::string>& paths)> on_open_files;
};

// A message for the user: a short text, and, where the native side knows
// why something failed, the cause in plain words.
struct Message {
  enum class Kind { info, error };
  // Something the message offers to do, as a button beside OK ("Show in
  // Folder"). run is called on the UI thread when the button is chosen and
  // must return at once.
  struct Action {
    std::string label;
    std::function<void()> run;
  };
  std::string text;
  std::string detail;
  Kind kind = Kind::error;
  std::optional<Action> action = {};
};

// Called for every page call: the method name and its positional arguments
// (a JSON array). The host may call it on its UI thread; it returns at once.
// Arguments are ordered JSON so that a record from the page keeps its member order.
using PageCallHandler = std::function<void(const std::string& method, const nlohmann::ordered_json& args)>;

class Host {
 public:
  virtual ~Host() = default;

  // Creates the main window showing spec.html; page calls go to on_call.
  virtual void create_window(const WindowSpec& spec, PageCallHandler on_call) = 0;
  // Runs the main loop until the window closes.
  virtual void run(bool debug = false) = 0;

  // Runs script in the page. Scripts requested by one thread run in that order.
  virtual void evaluate(const std::string& script) = 0;
  virtual void set_title(const std::string& title) = 0;
  // Modal dialogs; they block the caller and return the chosen paths (empty when cancelled).
  virtual std::vector<std::string> open_file_dialog(const std::vector<FileFilter>& filters) = 0;
  virtual std::vector<std::string> save_file_dialog(const std::string& default_name,
                                                    const std::vector<FileFilter>& filters) = 0;

  // What the window asks before the user closes it, and what it does when
  // the answer is yes (it may block briefly) before it closes.
  struct CloseQuestion {
    std::string question;
    std::function<void()> on_yes;
  };
  // check is consulted on the UI thread whenever the user closes the
  // window: absent closes it at once; a question is asked with Yes and No,
  // and No keeps the window open. Call before run(); hosts without such a
  // question close at once.
  virtual void on_close_request(std::function<std::optional<CloseQuestion>()> check) { (void)check; }

  // Shows message in a box of the main window that the user dismisses, and
  // returns at once; messages requested by one thread appear in that order,
  // and after the scripts that thread requested before. This default has the
  // page show the text with its built-in alert and drops the detail, for a
  // host without message boxes of its own.
  virtual void show_message(const Message& message);
};

}  // namespace owlore
