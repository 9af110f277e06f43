// Showing a file in the file manager, on a private session bus of the test's
// own: through the desktop's file manager where one owns its name on the
// bus, else by opening the folder with the desktop's opener (a stand-in
// xdg-open on PATH that writes down what it was given).
#include "core/system/desktop_open.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/system/temp_file.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInterface =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// A file manager that owns org.freedesktop.FileManager1 on the session bus
// and writes down the items it was asked to show, on a thread of its own.
class FakeFileManager {
 public:
  FakeFileManager() {
    thread_ = std::thread([this] { _serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return owned_.has_value(); });
  }
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() const { return owned_.value_or(false); }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void _serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeFileManager*>(data);
          const gchar** uris = nullptr;
          const gchar* startup = nullptr;
          g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
          {
            std::lock_guard lock(self->mutex_);
            for (const gchar** u = uris; u && *u; ++u) self->shown_.emplace_back(*u);
          }
          g_free(uris);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    const guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                           node->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 answer = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    {
      std::lock_guard lock(mutex_);
      owned_ = answer == 1;  // the primary owner
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;  // set before ready_ is signalled
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<bool> owned_;        // guarded by mutex_
  std::vector<std::string> shown_;  // guarded by mutex_
};

class ShowInFileManager : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_run_dir() / ("desktop-open-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "books");
    file_ = dir_ / "books" / "Long Walk - Bo Writer.m4b";
    std::ofstream(file_) << "audio";
    // The stand-in opener writes its arguments, one a line.
    const fs::path opener = dir_ / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (dir_ / "opened").string() << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    old_path_ = ::getenv("PATH");
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  std::string opened() const {
    std::ifstream in(dir_ / "opened");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  fs::path file_;
  std::string old_path_;
  GTestDBus* bus_ = nullptr;
};

TEST_F(ShowInFileManager, AsksTheFileManagerToSelectTheFile) {
  FakeFileManager manager;
  ASSERT_TRUE(manager.owned());
  EXPECT_EQ(show_in_file_manager(file_), DesktopOpen::done);
  gchar* uri = g_filename_to_uri(file_.c_str(), nullptr, nullptr);
  EXPECT_EQ(manager.shown(), std::vector<std::string>{uri});
  g_free(uri);
  EXPECT_EQ(opened(), "");
}

TEST_F(ShowInFileManager, OpensTheFolderWithoutAFileManagerOnTheBus) {
  EXPECT_EQ(show_in_file_manager(file_), DesktopOpen::done);
  EXPECT_EQ(opened(), file_.parent_path().string() + "\n");
}

// Without a file manager on the bus, the two ways the folder cannot be shown
// are told apart, since each needs something else installed: an opener that
// finds no program for folders (xdg-open's status 3), and no opener at all.
TEST_F(ShowInFileManager, TellsAnOpenerThatFindsNothingFromNoOpener) {
  const fs::path opener = dir_ / "bin" / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n";
  EXPECT_EQ(show_in_file_manager(file_), DesktopOpen::no_program);
  EXPECT_EQ(open_with_desktop(file_), DesktopOpen::no_program);
  fs::remove(opener);
  ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  EXPECT_EQ(show_in_file_manager(file_), DesktopOpen::no_opener);
  EXPECT_EQ(open_with_desktop(file_), DesktopOpen::no_opener);
}

}  // namespace
}  // namespace owlore
