#include "host/gtk/gtk_host.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/gtk/bridge_script.h"

namespace owlore {

namespace {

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

}  // namespace

GtkHost::GtkHost() : GtkHost(Options{}) {}

GtkHost::GtkHost(Options options) : options_(options) {}

GtkHost::~GtkHost() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkHost::create_window(const WindowSpec& spec, PageCallHandler on_call) {
  g_set_prgname("owlore");
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open a display for the window");
  gtk_thread_ = std::this_thread::get_id();
  on_call_ = std::move(on_call);
  html_ = spec.html;

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec.title.c_str());
  gtk_window_set_default_size(window_, spec.width, spec.height);
  GdkGeometry geometry{};
  geometry.min_width = spec.min_width;
  geometry.min_height = spec.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_icon_name(window_, "owlore");
  g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](GtkHost* self) { self->_on_destroy(); }), this);
  g_signal_connect_swapped(window_, "delete-event",
                           G_CALLBACK(+[](GtkHost* self) -> gboolean { return self->_may_close() ? FALSE : TRUE; }),
                           this);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::owlore", G_CALLBACK(on_script_message), &on_call_);
  webkit_user_content_manager_register_script_message_handler(content, gtk::kMessageHandlerName);
  const std::string script = gtk::bridge_script(gtk::page_methods());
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
  _connect_view_signals();

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_html(view_, html_.c_str(), nullptr);
  gtk_widget_show_all(GTK_WIDGET(window_));
}

void GtkHost::_connect_view_signals() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::_on_decide_policy), this);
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
  // The result is not used; without a callback WebKit discards it.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkHost::_on_load_changed(int event) {
  // A script evaluated before the page has finished loading would run in the
  // empty document that precedes it, or not at all; it waits for the page.
  if (event == WEBKIT_LOAD_STARTED) {
    page_loaded_ = false;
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
