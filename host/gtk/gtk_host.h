// GtkHost: the main window of OwLore on Linux, a GTK 3 window holding one
// WebKitGTK web view, behind the Host interface.
//
// Threads: create_window and run are called on the program's main thread,
// which becomes the GTK thread. Every other method may be called from any
// thread; GTK and WebKit are touched only on the GTK thread, through
// dispatch(), which runs functions there in the order they were dispatched.
// The page-call handler is called on the GTK thread and must return at once.
//
// Failures: create_window throws std::runtime_error when no display can be
// opened. Scripts and titles sent after the window has closed are dropped,
// and dialogs asked for then answer as cancelled.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/api/host.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;

namespace owlore {

class GtkHost final : public Host {
 public:
  struct Options {
    // End the process as soon as the main loop returns instead of returning
    // from run(): page-call handlers and workers are never waited for, and
    // must not outlive the objects they use. Tests that drive the host in
    // their own process turn this off.
    bool exit_on_close = true;
  };

  GtkHost();
  explicit GtkHost(Options options);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Makes this process the one that shows the window of the application
  // app_id on the session bus. When another process already shows it, that
  // one is handed files (paths or URIs as a command line gives them; with
  // none, its window only comes to the front) and false is returned: this
  // process has nothing more to do. Otherwise true: files go to the window's
  // on_open_files once it exists, as do those that later starts hand over,
  // each time bringing the window to the front. Without a session bus every
  // process shows a window of its own. Main thread, before create_window;
  // throws std::runtime_error when no display can be opened.
  bool claim_instance(const std::string& app_id, const std::vector<std::string>& files);

  void create_window(const WindowSpec& spec, PageCallHandler on_call) override;
  void run(bool debug = false) override;

  void evaluate(const std::string& script) override;
  void set_title(const std::string& title) override;
  std::vector<std::string> open_file_dialog(const std::vector<FileFilter>& filters) override;
  std::vector<std::string> save_file_dialog(const std::string& default_name,
                                            const std::vector<FileFilter>& filters) override;
  void on_close_request(std::function<std::optional<CloseQuestion>()> check) override;
  // A GTK message dialog of the main window, titled with the application's
  // name; Enter or Escape closes it. A message still open is not shown twice.
  void show_message(const Message& message) override;

  // Runs fn on the GTK thread after every function dispatched before it.
  // Any thread; from the GTK thread itself fn still waits its turn.
  void dispatch(std::function<void()> fn);
  // Closes the main window as the user would. Any thread.
  void close();
  // The main window, or null once it has closed. GTK thread only.
  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  // The message dialogs still open, oldest first. GTK thread only.
  std::vector<GtkWidget*> message_dialogs() const;

 private:
  static gboolean _drain(gpointer self);
  void _init_gtk();
  void _on_open(GFile** files, int count);
  bool _on_gtk_thread() const;
  std::vector<std::string> _file_dialog(bool save, const std::string& default_name,
                                        const std::vector<FileFilter>& filters);
  void _connect_view_signals();
  static gboolean _on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, int type, gpointer self);
  void _reload();
  void _on_load_changed(int event);
  void _run_script(const std::string& script);
  void _on_destroy();
  bool _may_close();
  void _show_message_now(const Message& message);
  void _track_window_state();
  void _report_window_state_later();
  void _report_window_state();

  Options options_;
  PageCallHandler on_call_;  // set before the loop runs, then read on the GTK thread only
  std::function<std::optional<CloseQuestion>()> close_check_;  // likewise
  std::string html_;         // GTK thread only
  std::string app_name_;     // GTK thread only
  std::function<void(const WindowState&)> on_window_state_;  // GTK thread only
  std::function<void(const std::vector<std::string>&)> on_open_files_;  // GTK thread only
  GtkApplication* app_ = nullptr;          // the instance on the session bus, if any
  std::vector<std::string> start_files_;   // GTK thread only: named at this start, until the window exists
  WindowState window_state_;        // GTK thread only: the state last seen
  WindowState reported_state_;      // GTK thread only: the state last reported
  guint window_state_timer_ = 0;    // GTK thread only: a pending report
  std::vector<GtkWidget*> messages_;  // GTK thread only: message dialogs still open
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool page_loaded_ = false;               // GTK thread only
  std::deque<std::string> held_scripts_;   // GTK thread only: scripts waiting for the page to load
  // Scripts go to the page one at a time, each when the one before it has
  // run, so that the page can paint between them (WebKit runs scripts that
  // arrive together back to back). GTK thread only.
  struct ScriptQueue {
    std::deque<std::string> waiting;
    bool running = false;
    unsigned page = 0;  // counts page loads: a script of an earlier page no longer holds the queue
  };
  std::shared_ptr<ScriptQueue> scripts_ = std::make_shared<ScriptQueue>();
  void _run_next_script();
  std::thread::id gtk_thread_;
  std::atomic<bool> closed_{false};

  // Functions waiting for the GTK thread, guarded by queue_mutex_. One idle
  // source drains them, so they run strictly in dispatch order.
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
};

}  // namespace owlore
