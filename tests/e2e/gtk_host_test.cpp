// The WebKitGTK host in a real window (run under a private X server):
// the page bridge, ordered evaluation from many threads, the title, the file
// dialogs and the end of the process when the window closes.
#include "host/gtk/gtk_host.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/api/api.h"
#include "core/system/process.h"
#include "host/gtk/bridge_script.h"

namespace owlore {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A page whose ready handler reports to the native side through init_app.
const char* kReadyPage = R"HTML(<!DOCTYPE html><html><body><p>host test</p><script>
window.addEventListener('owloreready', () => window.owlore.api.init_app());
</script></body></html>)HTML";

bool test_eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

struct Call {
  std::string method;
  nlohmann::ordered_json args;
  std::thread::id thread;
};

// One window driven by a scenario on a worker thread while the main thread
// runs the loop. A watchdog closes the window if the scenario hangs.
class HostSession {
 public:
  explicit HostSession(const std::string& html, std::string title = "Host Test",
                       const std::function<void(WindowSpec&)>& adjust = {}) {
    WindowSpec spec;
    spec.title = std::move(title);
    spec.html = html;
    spec.methods = Api::page_methods();
    if (adjust) adjust(spec);
    host.create_window(spec, [this](const std::string& method, const nlohmann::ordered_json& args) {
      std::lock_guard lock(mutex_);
      calls_.push_back({method, args, std::this_thread::get_id()});
      changed_.notify_all();
    });
  }

  // Runs the loop with scenario on a worker; returns when the window closed.
  void run(const std::function<void()>& scenario, guint timeout_s = 60) {
    guint watchdog = g_timeout_add_seconds(
        timeout_s,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<HostSession*>(data);
          self->timed_out = true;
          self->host.close();
          return G_SOURCE_REMOVE;
        },
        this);
    std::thread worker([&] {
      scenario();
      host.close();
    });
    host.run();
    if (!timed_out) g_source_remove(watchdog);
    worker.join();
  }

  // Waits until at least n calls of method have arrived; false after the timeout.
  bool wait_calls(const std::string& method, std::size_t n, std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_locked(method) >= n; });
  }

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Runs fn on the GTK thread and waits for it.
  template <typename Fn>
  auto on_gtk(Fn fn) {
    std::promise<decltype(fn())> result;
    host.dispatch([&] { result.set_value(fn()); });
    return result.get_future().get();
  }

  GtkHost host{GtkHost::Options{.exit_on_close = false}};
  bool timed_out = false;

 private:
  std::size_t count_locked(const std::string& method) const {
    return std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.method == method; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

TEST(GtkHostBridge, PublishesTheMethodsAndPassesArgumentsAsJson) {
  const char* page = R"HTML(<!DOCTYPE html><html><body><script>
let readyCount = 0;
window.addEventListener('owloreready', () => { readyCount++; });
// A listener added by the page's own DOMContentLoaded handler hears it too.
document.addEventListener('DOMContentLoaded', () => window.addEventListener('owloreready', () => {
  const api = window.owlore.api;
  const returned = [
    api.toggle_play(null),
    api.toggle_play(7),
    api.toggle_play(),
    api.preview_voice("en'\"\\", 1.5),
    api.save_settings_dict({voice: 'v', rate_val: 2, line_height: 1.8}),
    api.regenerate_cover_preview('T\u00eftle \u2713 \ud834\udd1e', 'a\nb\u2028c'),
    api.change_export_cover(undefined),
  ];
  setTimeout(() => api.on_settings_close(readyCount, window.owlore.ready,
                                         returned.every(v => v === undefined), Object.keys(api).sort()), 300);
}));
</script></body></html>)HTML";
  HostSession session(page);
  session.run([&] { EXPECT_TRUE(session.wait_calls("on_settings_close", 1)); });
  ASSERT_FALSE(session.timed_out);

  const std::vector<std::pair<std::string, nlohmann::ordered_json>> expected = {
      {"toggle_play", nlohmann::ordered_json::array({nullptr})},
      {"toggle_play", nlohmann::ordered_json::array({7})},
      {"toggle_play", nlohmann::ordered_json::array()},
      {"preview_voice", nlohmann::ordered_json::array({"en'\"\\", 1.5})},
      {"save_settings_dict", nlohmann::ordered_json::array({{{"voice", "v"}, {"rate_val", 2}, {"line_height", 1.8}}})},
      {"regenerate_cover_preview", nlohmann::ordered_json::array({"T\u00eftle \u2713 \U0001D11E", "a\nb\u2028c"})},
      {"change_export_cover", nlohmann::ordered_json::array({nullptr})},
  };
  auto calls = session.calls();
  ASSERT_EQ(calls.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(calls[i].method, expected[i].first) << i;
    EXPECT_EQ(calls[i].args, expected[i].second) << i;
  }
  EXPECT_TRUE(calls[1].args[0].is_number_integer());
  EXPECT_TRUE(calls[3].args[1].is_number_float());

  const std::vector<std::string> names = Api::page_methods();
  EXPECT_EQ(calls.back().args, json::array({1, true, true, names}));
  // Handlers are called on the GTK thread, which is this one.
  for (const Call& call : calls) EXPECT_EQ(call.thread, std::this_thread::get_id());
}

TEST(GtkHostBridge, MalformedMessagesAreDropped) {
  for (const char* message : {"", "null", "[]", "{\"method\": 3, \"args\": []}", "{\"method\": \"skip\"}",
                              "{\"method\": \"skip\", \"args\": {}}", "{\"method\": \"skip\", \"args\": [1"}) {
    EXPECT_FALSE(gtk::parse_page_call(message)) << message;
  }
  auto call = gtk::parse_page_call(R"({"method": "skip", "args": [-1]})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->method, "skip");
  EXPECT_EQ(call->args, json::array({-1}));
}

TEST(GtkHostBridge, CallsNestedPastTheLimitAreDroppedAndOthersKept) {
  const auto nested = [](int depth) {
    return R"({"method": "save_settings_dict", "args": [)" + std::string(depth, '[') + std::string(depth, ']') + "]}";
  };
  EXPECT_FALSE(gtk::parse_page_call(nested(100000)));
  EXPECT_FALSE(gtk::parse_page_call(nested(99)));
  const auto kept = gtk::parse_page_call(nested(98));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->method, "save_settings_dict");
}

TEST(GtkHostEvaluate, KeepsEachThreadsOrderAndOneReadyPerLoad) {
  HostSession session(kReadyPage);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 150;
  session.run([&] {
    ASSERT_TRUE(session.wait_calls("init_app", 1));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int k = 0; k < kPerThread; ++k) {
          session.host.evaluate("window.owlore.api.skip(" + std::to_string(t * 1000 + k) + ")");
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(session.wait_calls("skip", kThreads * kPerThread));

    // A reload is a new page load: the page is told once more, and only once.
    session.host.evaluate("location.reload()");
    EXPECT_TRUE(session.wait_calls("init_app", 2));
    // Scripts go one at a time; the one that reloaded the page does not hold up those for the new page.
    session.host.evaluate("window.owlore.api.skip(99000)");
    EXPECT_TRUE(session.wait_calls("skip", kThreads * kPerThread + 1));
    std::this_thread::sleep_for(500ms);
  });
  ASSERT_FALSE(session.timed_out);

  std::map<int, int> last_seen;
  int skips = 0;
  for (const Call& call : session.calls()) {
    if (call.method != "skip") continue;
    ++skips;
    const int value = call.args.at(0).get<int>();
    const int thread = value / 1000;
    auto [it, fresh] = last_seen.try_emplace(thread, value % 1000);
    if (!fresh) {
      EXPECT_EQ(value % 1000, it->second + 1) << "thread " << thread;
      it->second = value % 1000;
    }
  }
  EXPECT_EQ(skips, kThreads * kPerThread + 1);
  const auto calls = session.calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.method == "init_app"; }), 2);
}

TEST(GtkHostWindow, TitleSizeAndNoNavigationAwayFromThePage) {
  HostSession session(kReadyPage, "OwLore v1.2.3");
  session.run([&] {
    // Sent while the page is still loading: it runs once the page is there.
    session.host.evaluate("window.owlore.api.open_manual()");
    ASSERT_TRUE(session.wait_calls("init_app", 1));
    EXPECT_TRUE(session.wait_calls("open_manual", 1));
    EXPECT_EQ(session.on_gtk([&] { return std::string(gtk_window_get_title(session.host.window())); }),
              "OwLore v1.2.3");
    session.host.set_title("Book (Author) - OwLore v1.2.3");
    EXPECT_EQ(session.on_gtk([&] { return std::string(gtk_window_get_title(session.host.window())); }),
              "Book (Author) - OwLore v1.2.3");
    auto size = session.on_gtk([&] {
      int w = 0, h = 0;
      gtk_window_get_size(session.host.window(), &w, &h);
      return std::make_pair(w, h);
    });
    EXPECT_EQ(size, std::make_pair(1000, 700));
    EXPECT_FALSE(session.on_gtk([&] {
      return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(session.host.web_view()));
    }));

    // A file dropped on the view makes WebKit load it in place of the page;
    // the page must stay.
    session.on_gtk([&] {
      webkit_web_view_load_uri(session.host.web_view(), "file:///etc/hostname");
      return 0;
    });
    session.host.evaluate("window.open('about:blank')");
    std::this_thread::sleep_for(1s);
    session.host.evaluate("window.owlore.api.skip(42)");
    EXPECT_TRUE(session.wait_calls("skip", 1));
    EXPECT_EQ(session.on_gtk([&] { return std::string(webkit_web_view_get_uri(session.host.web_view())); }),
              "about:blank");
  });
  ASSERT_FALSE(session.timed_out);
}

struct ShownMessage {
  std::string title;
  std::string text;
  std::string detail;
  bool modal_to_the_window;
  int x, y, width, height;
};

std::vector<ShownMessage> shown_messages(HostSession& session) {
  return session.on_gtk([&] {
    std::vector<ShownMessage> shown;
    for (GtkWidget* dialog : session.host.message_dialogs()) {
      gchar* text = nullptr;
      gchar* detail = nullptr;
      g_object_get(dialog, "text", &text, "secondary-text", &detail, nullptr);
      ShownMessage m{gtk_window_get_title(GTK_WINDOW(dialog)), text ? text : "", detail ? detail : "",
                     gtk_window_get_transient_for(GTK_WINDOW(dialog)) == session.host.window() &&
                         gtk_window_get_modal(GTK_WINDOW(dialog)),
                     0, 0, 0, 0};
      g_free(text);
      g_free(detail);
      gdk_window_get_origin(gtk_widget_get_window(dialog), &m.x, &m.y);
      gtk_window_get_size(GTK_WINDOW(dialog), &m.width, &m.height);
      shown.push_back(m);
    }
    return shown;
  });
}

// Presses a key as a user would: without a window manager the keyboard
// follows the pointer, so the pointer goes to the dialog first.
void press_key_on(const ShownMessage& message, const std::string& key) {
  Process::run({"xdotool", "mousemove", "--sync", std::to_string(message.x + message.width / 2),
                std::to_string(message.y + message.height / 2)});
  std::this_thread::sleep_for(200ms);
  Process::run({"xdotool", "key", key});
}

bool messages_become(HostSession& session, std::size_t count) {
  for (int i = 0; i < 100; ++i) {
    if (shown_messages(session).size() == count) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(GtkHostMessages, NativeDialogsOfTheWindowClosedFromTheKeyboard) {
  HostSession session(kReadyPage, "Book (Author) - OwLore v1", [](WindowSpec& spec) { spec.app_name = "OwLore"; });
  session.run([&] {
    ASSERT_TRUE(session.wait_calls("init_app", 1));
    const Message failed{"Failed to read document.", "The file is not an EPUB book: it is not a zip archive."};
    session.host.show_message(failed);
    session.host.show_message(failed);  // the same message still open is not shown twice
    ASSERT_TRUE(messages_become(session, 1));
    auto shown = shown_messages(session);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "OwLore");
    EXPECT_EQ(shown[0].text, "Failed to read document.");
    EXPECT_EQ(shown[0].detail, "The file is not an EPUB book: it is not a zip archive.");
    EXPECT_TRUE(shown[0].modal_to_the_window);
    std::this_thread::sleep_for(500ms);
    const auto artifacts = std::filesystem::path(OWLORE_E2E_DIR) / "artifacts";
    std::filesystem::create_directories(artifacts);
    Process::run({"import", "-window", "root", (artifacts / "host-message.png").string()});

    // Markup in a text is shown as it stands.
    session.host.show_message({"<b>Export Complete!</b>", "", Message::Kind::info});
    ASSERT_TRUE(messages_become(session, 2));
    EXPECT_EQ(shown_messages(session)[1].text, "<b>Export Complete!</b>");
    EXPECT_EQ(shown_messages(session)[1].detail, "");

    press_key_on(shown_messages(session)[1], "Escape");
    ASSERT_TRUE(messages_become(session, 1));
    EXPECT_EQ(shown_messages(session)[0].text, "Failed to read document.");
    press_key_on(shown_messages(session)[0], "Return");
    ASSERT_TRUE(messages_become(session, 0));

    // An alert of the page itself becomes such a dialog too, and the page
    // goes on running while it is open.
    session.host.evaluate("alert('From the page'); window.owlore.api.skip(3)");
    ASSERT_TRUE(session.wait_calls("skip", 1));
    ASSERT_TRUE(messages_become(session, 1));
    shown = shown_messages(session);
    EXPECT_EQ(shown[0].title, "OwLore");
    EXPECT_EQ(shown[0].text, "From the page");
    press_key_on(shown[0], "Escape");
    EXPECT_TRUE(messages_become(session, 0));
  });
  ASSERT_FALSE(session.timed_out);
}

TEST(GtkHostWindow, OpensAtTheRememberedSizeAndReportsChangesOnceSettledAndAtTheClose) {
  std::mutex mutex;
  std::vector<WindowState> reported;
  HostSession session(kReadyPage, "Sizes", [&](WindowSpec& spec) {
    spec.width = 900;
    spec.height = 640;
    spec.on_window_state = [&](const WindowState& state) {
      std::lock_guard lock(mutex);
      reported.push_back(state);
    };
  });
  const auto size = [&] {
    return session.on_gtk([&] {
      int w = 0, h = 0;
      gtk_window_get_size(session.host.window(), &w, &h);
      return std::make_pair(w, h);
    });
  };
  const auto reports = [&] {
    std::lock_guard lock(mutex);
    return reported;
  };
  session.run([&] {
    ASSERT_TRUE(session.wait_calls("init_app", 1));
    EXPECT_EQ(size(), std::make_pair(900, 640));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(reports().empty());  // nothing changed yet

    // A drag resizes many times; one report follows once it has settled.
    for (int step = 1; step <= 5; ++step) {
      session.on_gtk([&] {
        gtk_window_resize(session.host.window(), 900 + 40 * step, 640 + 20 * step);
        return 0;
      });
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(test_eventually([&] { return !reports().empty(); }));
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(std::make_tuple(reports()[0].width, reports()[0].height, reports()[0].maximized),
              std::make_tuple(1100, 740, false));

    // A change just before the window closes is still told.
    session.on_gtk([&] {
      gtk_window_resize(session.host.window(), 1010, 700);
      return 0;
    });
    std::this_thread::sleep_for(200ms);
  });
  ASSERT_FALSE(session.timed_out);
  const auto all = reports();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(std::make_pair(all[1].width, all[1].height), std::make_pair(1010, 700));
}

// The text of the question dialog that is open, after giving it answer; empty
// while there is none. GTK thread only.
std::string answer_question(int answer) {
  std::string text;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    gchar* question = nullptr;
    g_object_get(w->data, "text", &question, nullptr);
    text = question ? question : "";
    g_free(question);
    gtk_dialog_response(GTK_DIALOG(w->data), answer);
    break;
  }
  g_list_free(windows);
  return text;
}

// Closing the window as a user does first asks the question the host was
// given: No keeps the window open, Yes runs the answer and then closes it.
// It ends its window the way a user does rather than through close(), and
// runs last in this program.
TEST(GtkHostCloseRequest, AsksFirstAndNoKeepsTheWindow) {
  HostSession session(kReadyPage);
  std::atomic<int> asked{0};
  std::atomic<int> confirmed{0};
  session.host.on_close_request([&]() -> std::optional<Host::CloseQuestion> {
    ++asked;
    return Host::CloseQuestion{"Stop the export and close?", [&] { ++confirmed; }};
  });
  session.run([&] {
    ASSERT_TRUE(session.wait_calls("init_app", 1));
    for (const int answer : {GTK_RESPONSE_NO, GTK_RESPONSE_YES}) {
      // The delete event a window manager sends when its close button is pressed.
      session.host.dispatch([&] { gtk_window_close(session.host.window()); });
      std::string question;
      for (int i = 0; i < 200 && question.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        question = session.on_gtk([&] { return answer_question(answer); });
      }
      EXPECT_EQ(question, "Stop the export and close?");
      if (answer == GTK_RESPONSE_NO) {
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(session.on_gtk([&] { return session.host.window() != nullptr; }));
        EXPECT_EQ(confirmed, 0);
      }
    }
  });
  EXPECT_FALSE(session.timed_out);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(confirmed, 1);
}

}  // namespace
}  // namespace owlore
