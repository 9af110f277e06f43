#include "core/system/desktop_open.h"

#include <gio/gio.h>

#include "core/system/process.h"

namespace owlore {

namespace {

// Long enough for a file manager that has to start first (Nautilus takes
// about a second), short enough that a hung one does not keep the worker.
constexpr int kCallTimeoutMs = 5000;

bool show_items(const std::filesystem::path& file) {
#ifdef __APPLE__
  (void)file;
  return false;
#else
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!uri) {
    g_object_unref(bus);
    return false;
  }
  const gchar* uris[] = {uri, nullptr};
  // Without an owner of the name the bus answers at once with an error; the
  // bus does not start a file manager unless one is installed as a service.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      &error);
  g_free(uri);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
#endif
}

}  // namespace

DesktopOpen open_with_desktop(const std::filesystem::path& path) {
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  try {
    return Process::run({opener, path.string()}).exit_code == 0 ? DesktopOpen::done : DesktopOpen::no_program;
  } catch (const ProcessError&) {
    return DesktopOpen::no_opener;
  }
}

DesktopOpen show_in_file_manager(const std::filesystem::path& file) {
  if (show_items(std::filesystem::absolute(file))) return DesktopOpen::done;
  const std::filesystem::path folder = std::filesystem::absolute(file).parent_path();
  return open_with_desktop(folder);
}

}  // namespace owlore
