#include "host/gtk/gtk_host.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/api/mpris.h"
#include "core/system/i18n.h"
#include "host/gtk/bridge_script.h"

namespace owlore {

namespace {

// The response of a message's offered action; GTK's own responses are negative.
constexpr int kActionResponse = 1;

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* on_call = static_cast<PageCallHandler*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  auto call = gtk::parse_page_call(message);
  if (!call || !*on_call) return;
  // An exception must not unwind through GLib's C frames; a failed call ends
  // there, as a failure inside any page call does.
  try {
    (*on_call)(call->method, call->args);
  } catch (...) {
  }
}

// The local paths of files; one that is not on a local file system (a URI
// of a remote share) cannot be read as a book, and is only reported.
std::vector<std::string> local_paths(GFile* const* files, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    if (gchar* path = g_file_get_path(files[i])) {
      paths.emplace_back(path);
      g_free(path);
    } else {
      gchar* uri = g_file_get_uri(files[i]);
      std::fprintf(stderr, _("OwLore: %s is not a local file and cannot be opened\n"), uri);
      g_free(uri);
    }
  }
  return paths;
}

}  // namespace

GtkHost::GtkHost() : GtkHost(Options{}) {}

GtkHost::GtkHost(Options options) : options_(options) {}

GtkHost::~GtkHost() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  g_clear_object(&app_);
}

void GtkHost::_init_gtk() {
  g_set_prgname("owlore");
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error(_("cannot open a display for the window"));
  // GTK takes the direction from its own catalogue; the window follows the
  // language its words are shown in, mirrored for Arabic or Hebrew, so that
  // the controls and the dialogs read the same way as their texts.
  gtk_widget_set_default_direction(ui_right_to_left() ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
}

bool GtkHost::claim_instance(const std::string& app_id, const std::vector<std::string>& files) {
  // The application's start-up on the bus initialises GTK itself, and ends
  // the process where no display can be opened: a display is asked for first.
  _init_gtk();
  // A file named relative to this process's directory means the same in the
  // process it may be handed to.
  std::vector<GFile*> named;
  for (const std::string& file : files) named.push_back(g_file_new_for_commandline_arg(file.c_str()));
  const auto unref_named = [&named] {
    for (GFile* file : named) g_object_unref(file);
  };
  // Asking GIO for a bus where none runs would start one through X11
  // autolaunch; without one, this window stands alone, as the media player
  // service does.
  if (MprisService::session_bus_available()) {
    app_ = gtk_application_new(app_id.c_str(), G_APPLICATION_HANDLES_OPEN);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
      // A bus that refuses the name leaves this window to stand alone too.
      std::fprintf(stderr, "OwLore: %s\n", error->message);
      g_error_free(error);
      g_clear_object(&app_);
    }
  }
  if (app_ && g_application_get_is_remote(G_APPLICATION(app_))) {
    if (named.empty()) {
      g_application_activate(G_APPLICATION(app_));
    } else {
      g_application_open(G_APPLICATION(app_), named.data(), static_cast<int>(named.size()), "");
    }
    // The request is sent without waiting for an answer; it must have left
    // before this process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    unref_named();
    _leave_bus();
    return false;
  }
  if (app_) {
    g_signal_connect(app_, "open", G_CALLBACK(+[](GApplication*, GFile** files, int count, const gchar*, gpointer self) {
                       static_cast<GtkHost*>(self)->_on_open(files, count);
                     }),
                     this);
    g_signal_connect_swapped(app_, "activate", G_CALLBACK(+[](GtkHost* self) { self->_on_open(nullptr, 0); }), this);
  }
  start_files_ = local_paths(named.data(), static_cast<int>(named.size()));
  unref_named();
  return true;
}

void GtkHost::_leave_bus() {
  // Only g_application_run lets go of the application's place on the bus;
  // an application dropped without it leaves GLib warning on the terminal
  // that it "did not unregister from D-Bus". The request has gone out
  // already, so the run is told to end before it would act on the command
  // line: a status from handle-local-options ends it there.
  g_signal_connect(app_, "handle-local-options",
                   G_CALLBACK(+[](GApplication*, GVariantDict*, gpointer) -> int { return 0; }), nullptr);
  g_application_run(G_APPLICATION(app_), 0, nullptr);
  g_clear_object(&app_);
}

void GtkHost::_on_open(GFile** files, int count) {
  if (window_) gtk_window_present(window_);
  const std::vector<std::string> paths = local_paths(files, count);
  if (!paths.empty() && on_open_files_) on_open_files_(paths);
}

void GtkHost::create_window(const WindowSpec& spec, PageCallHandler on_call) {
  _init_gtk();
  gtk_thread_ = std::this_thread::get_id();
  on_call_ = std::move(on_call);
  html_ = spec.html;
  app_name_ = spec.app_name;
  on_window_state_ = spec.on_window_state;
  on_open_files_ = spec.on_open_files;
  window_state_ = reported_state_ = WindowState{spec.width, spec.height, spec.maximized};

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec.title.c_str());
  gtk_window_set_default_size(window_, spec.width, spec.height);
  GdkGeometry geometry{};
  geometry.min_width = spec.min_width;
  geometry.min_height = spec.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_icon_name(window_, "owlore");
  if (spec.maximized) gtk_window_maximize(window_);
  g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](GtkHost* self) { self->_on_destroy(); }), this);
  g_signal_connect_swapped(window_, "delete-event",
                           G_CALLBACK(+[](GtkHost* self) -> gboolean { return self->_may_close() ? FALSE : TRUE; }),
                           this);
  _track_window_state();

  // One local page and nothing to browse: WebKit keeps no caches for pages
  // that will never be visited again.
  webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::owlore", G_CALLBACK(on_script_message), &on_call_);
  webkit_user_content_manager_register_script_message_handler(content, gtk::kMessageHandlerName);
  const std::string script = gtk::bridge_script(spec.methods);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);  // the view holds its own reference
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The desktop's text scaling (GNOME's Large Text, the font DPI of other
  // desktops, Xft.dpi) needs nothing here: WebKitGTK zooms the page by the
  // screen's font resolution over 96 dpi itself, text and controls together,
  // which the window tests check.
  _connect_view_signals();

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_html(view_, html_.c_str(), nullptr);
  // Known to the application, the window is the one that later starts bring
  // to the front, and the desktop matches it to the application's entry.
  if (app_) gtk_application_add_window(app_, window_);
  gtk_widget_show_all(GTK_WIDGET(window_));
  if (!start_files_.empty() && on_open_files_) on_open_files_(std::exchange(start_files_, {}));
}

void GtkHost::_track_window_state() {
  // Sizes are remembered only while the window is in its normal state, so
  // that a maximised window is restored to the size it had before.
  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure* event, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkHost*>(data);
                     const GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(widget));
                     const auto not_normal = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                             GDK_WINDOW_STATE_TILED;
                     if (!self->window_state_.maximized && !(state & not_normal)) {
                       self->window_state_.width = event->width;
                       self->window_state_.height = event->height;
                     }
                     self->_report_window_state_later();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkHost*>(data);
                     self->window_state_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     self->_report_window_state_later();
                     return FALSE;
                   }),
                   this);
}

void GtkHost::_report_window_state_later() {
  // A drag resizes the window many times a second; the state is told once
  // it has settled.
  if (window_state_timer_) g_source_remove(window_state_timer_);
  window_state_timer_ = g_timeout_add(
      500,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkHost*>(data);
        self->window_state_timer_ = 0;
        self->_report_window_state();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkHost::_report_window_state() {
  const WindowState& s = window_state_;
  const WindowState& r = reported_state_;
  if (s.width == r.width && s.height == r.height && s.maximized == r.maximized) return;
  reported_state_ = s;
  if (on_window_state_) on_window_state_(s);
}

void GtkHost::show_message(const Message& message) {
  if (closed_) return;
  dispatch([this, message] {
    if (window_) _show_message_now(message);
  });
}

void GtkHost::_show_message_now(const Message& message) {
  const std::string key = message.text + '\n' + message.detail;
  for (GtkWidget* open : messages_) {
    const auto* shown = static_cast<const std::string*>(g_object_get_data(G_OBJECT(open), "owlore-message"));
    if (shown && *shown == key) return;
  }
  // The texts go in as plain text, never as markup.
  GtkWidget* dialog = gtk_message_dialog_new(
      window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message.kind == Message::Kind::info ? GTK_MESSAGE_INFO : GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
      message.text.c_str());
  if (!message.detail.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.detail.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), app_name_.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_object_set_data_full(G_OBJECT(dialog), "owlore-message", new std::string(key),
                         +[](gpointer p) { delete static_cast<std::string*>(p); });
  if (message.action) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), message.action->label.c_str(), kActionResponse);
    g_object_set_data_full(G_OBJECT(dialog), "owlore-action", new std::function<void()>(message.action->run),
                           +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
  // Any answer closes it: OK, Enter, Escape, the window's close button or
  // the offered action, which runs first.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkWidget* widget, int response, gpointer) {
                     auto* run = static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(widget), "owlore-action"));
                     if (response == kActionResponse && run && *run) (*run)();
                     gtk_widget_destroy(widget);
                   }),
                   nullptr);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     std::erase(static_cast<GtkHost*>(data)->messages_, widget);
                   }),
                   this);
  messages_.push_back(dialog);
  gtk_widget_show(dialog);
}

std::vector<GtkWidget*> GtkHost::message_dialogs() const { return messages_; }

void GtkHost::_connect_view_signals() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::_on_decide_policy), this);
  // The page's own alerts become message boxes of the window too, and do not
  // block the page while they are open.
  g_signal_connect(view_, "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) -> gboolean {
                     if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
                     auto* self = static_cast<GtkHost*>(data);
                     if (self->window_) {
                       self->_show_message_now({webkit_script_dialog_get_message(dialog), {}, Message::Kind::info});
                     }
                     return TRUE;
                   }),
                   this);
  g_signal_connect_swapped(view_, "load-changed",
                           G_CALLBACK(+[](GtkHost* self, WebKitLoadEvent event) { self->_on_load_changed(static_cast<int>(event)); }),
                           this);
  // A crashed page would leave an empty window for the rest of the run;
  // loading it again gives a fresh page, which initialises itself anew.
  g_signal_connect_swapped(view_, "web-process-terminated", G_CALLBACK(+[](GtkHost* self) { self->_reload(); }),
                           this);
}

gboolean GtkHost::_on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, int type, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD) {
    // WebKit reloads a page given as text as an empty document; the page is
    // given again instead, so that a reload behaves as one.
    webkit_policy_decision_ignore(decision);
    self->_reload();
    return TRUE;
  }
  // Only the page itself may be shown: a link, a dropped file or a script
  // must not navigate the window away from it.
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || std::strcmp(uri, "about:blank") != 0) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void GtkHost::_reload() {
  dispatch([this] {
    if (view_) webkit_web_view_load_html(view_, html_.c_str(), nullptr);
  });
}

void GtkHost::run(bool debug) {
  if (view_) webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), debug);
  if (window_) gtk_main();
  if (options_.exit_on_close) {
    std::fflush(nullptr);
    _exit(0);
  }
}

void GtkHost::on_close_request(std::function<std::optional<CloseQuestion>()> check) {
  close_check_ = std::move(check);
}

bool GtkHost::_may_close() {
  if (!close_check_) return true;
  const std::optional<CloseQuestion> ask = close_check_();
  if (!ask) return true;
  GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
                                             "%s", ask->question.c_str());
  const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (answer != GTK_RESPONSE_YES) return false;
  if (ask->on_yes) ask->on_yes();
  return true;
}

void GtkHost::_on_destroy() {
  if (window_state_timer_) {
    g_source_remove(window_state_timer_);
    window_state_timer_ = 0;
  }
  // The process may end as soon as the loop returns: the state is told now.
  _report_window_state();
  closed_ = true;
  window_ = nullptr;
  view_ = nullptr;
  gtk_main_quit();
}

void GtkHost::close() {
  dispatch([this] {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  });
}

void GtkHost::dispatch(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(fn));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add(&GtkHost::_drain, this);
  }
}

gboolean GtkHost::_drain(gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  // One batch per turn of the main loop: a thread that keeps dispatching must
  // not starve drawing and input.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->queue_mutex_);
    batch.swap(self->queue_);
  }
  for (auto& fn : batch) {
    try {
      fn();
    } catch (...) {
      // Nothing may unwind into GLib; a failed function affects only itself.
    }
  }
  std::lock_guard lock(self->queue_mutex_);
  if (self->queue_.empty()) {
    self->drain_scheduled_ = false;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

bool GtkHost::_on_gtk_thread() const { return std::this_thread::get_id() == gtk_thread_; }

void GtkHost::evaluate(const std::string& script) {
  if (closed_) return;
  dispatch([this, script] {
    if (!view_) return;
    if (!page_loaded_) {
      held_scripts_.push_back(script);
      return;
    }
    _run_script(script);
  });
}

void GtkHost::_run_script(const std::string& script) {
  scripts_->waiting.push_back(script);
  _run_next_script();
}

void GtkHost::_run_next_script() {
  ScriptQueue& q = *scripts_;
  if (q.running || q.waiting.empty() || !view_) return;
  const std::string script = std::move(q.waiting.front());
  q.waiting.pop_front();
  q.running = true;
  struct Pending {
    std::weak_ptr<ScriptQueue> queue;
    unsigned page;
    GtkHost* host;
  };
  // The host may be gone when WebKit reports back; the weak pointer says so.
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        // The result is not used; a script that failed has failed on its own.
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          g_object_unref(value);
        }
        const auto queue = pending->queue.lock();
        if (!queue || queue->page != pending->page) return;
        queue->running = false;
        pending->host->_run_next_script();
      },
      new Pending{scripts_, q.page, this});
}

void GtkHost::_on_load_changed(int event) {
  // A script evaluated before the page has finished loading would run in the
  // empty document that precedes it, or not at all; it waits for the page.
  if (event == WEBKIT_LOAD_STARTED) {
    page_loaded_ = false;
    // Scripts meant for the page that is going away are dropped with it.
    ++scripts_->page;
    scripts_->running = false;
    scripts_->waiting.clear();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    page_loaded_ = true;
    std::deque<std::string> held;
    held.swap(held_scripts_);
    for (const std::string& script : held) _run_script(script);
  }
}

void GtkHost::set_title(const std::string& title) {
  if (closed_) return;
  dispatch([this, title] {
    if (window_) gtk_window_set_title(window_, title.c_str());
  });
}

}  // namespace owlore
