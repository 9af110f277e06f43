#include "core/api/mpris.h"

#include <gio/gio.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "core/api/api.h"
#include "core/api/export_job.h"
#include "core/system/temp_file.h"

namespace owlore {

namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr const char* kBookTrack = "/org/owlore/Book";

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)XML";

// The file name suffix of an encoded image, from its first bytes.
std::string image_suffix(const std::string& bytes) {
  if (bytes.starts_with("\x89PNG")) return ".png";
  if (bytes.starts_with("GIF8")) return ".gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.compare(8, 4, "WEBP") == 0) return ".webp";
  return ".jpg";
}

}  // namespace

struct MprisService::Impl {
  Impl(Api& api_, std::string identity_, std::string desktop_entry_)
      : api(api_), identity(std::move(identity_)), desktop_entry(std::move(desktop_entry_)) {}

  Api& api;
  std::string identity;
  std::string desktop_entry;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  // Service thread only.
  guint owner_id = 0;
  guint registrations[2] = {0, 0};
  GDBusNodeInfo* node = nullptr;
  GDBusConnection* connection = nullptr;
  std::shared_ptr<const Book> cover_book;  // the book whose cover art_file holds
  std::optional<TempFile> art_file;

  bool has_book() const { return !api.book()->sentences.empty(); }

  const char* playback_status() const {
    if (api.is_playing()) return "Playing";
    return has_book() ? "Paused" : "Stopped";
  }

  // The cover as a file the desktop can load; written once per book.
  std::string art_url(const std::shared_ptr<const Book>& book) {
    if (book != cover_book) {
      cover_book = book;
      art_file.reset();
      if (const std::optional<CandidatePicture> picture =
              first_candidate_picture(book->current_file_path, book->epub_images)) {
        try {
          const std::string& bytes = picture->bytes;
          TempFile file(image_suffix(bytes));
          if (g_file_set_contents(file.path().c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
            art_file.emplace(std::move(file));
          }
        } catch (const std::exception&) {
          // Without a temporary file the book is shown without its cover.
        }
      }
    }
    if (!art_file) return {};
    gchar* uri = g_filename_to_uri(art_file->path().c_str(), nullptr, nullptr);
    std::string url = uri ? uri : "";
    g_free(uri);
    return url;
  }

  GVariant* metadata() {
    const auto book = api.book();
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (book->sentences.empty()) {
      g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(kNoTrack));
      return g_variant_builder_end(&builder);
    }
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(kBookTrack));
    g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(book->title.c_str()));
    g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(book->title.c_str()));
    const char* artists[] = {book->author.c_str(), nullptr};
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, -1));
    if (const std::string url = art_url(book); !url.empty()) {
      g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(url.c_str()));
    }
    return g_variant_builder_end(&builder);
  }

  GVariant* property(const std::string& interface, const std::string& name) {
    if (interface == kPlayerInterface) {
      if (name == "PlaybackStatus") return g_variant_new_string(playback_status());
      if (name == "Metadata") return metadata();
      if (name == "Rate" || name == "Volume" || name == "MinimumRate" || name == "MaximumRate") {
        return g_variant_new_double(1.0);
      }
      if (name == "Position") return g_variant_new_int64(0);
      if (name == "CanGoNext" || name == "CanGoPrevious" || name == "CanPlay" || name == "CanPause") {
        return g_variant_new_boolean(has_book());
      }
      if (name == "CanSeek") return g_variant_new_boolean(FALSE);
      if (name == "CanControl") return g_variant_new_boolean(TRUE);
      return nullptr;
    }
    if (name == "CanQuit" || name == "CanRaise" || name == "HasTrackList") return g_variant_new_boolean(FALSE);
    if (name == "Identity") return g_variant_new_string(identity.c_str());
    if (name == "DesktopEntry") return g_variant_new_string(desktop_entry.c_str());
    if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // The player's methods, as the control bar's buttons: Play and Pause only
  // act when they change something; Stop pauses, since a book keeps its place.
  void call(const std::string& method) {
    const auto no_index = nlohmann::ordered_json::array({nullptr});
    const bool playing = api.is_playing();
    if (method == "PlayPause" || (method == "Play" && !playing) ||
        ((method == "Pause" || method == "Stop") && playing)) {
      api.dispatch("toggle_play", no_index);
    } else if (method == "Next") {
      api.dispatch("skip", nlohmann::ordered_json::array({1}));
    } else if (method == "Previous") {
      api.dispatch("skip", nlohmann::ordered_json::array({-1}));
    }
  }

  void emit_changed() {
    if (!connection) return;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    for (const char* name : {"PlaybackStatus", "Metadata", "CanGoNext", "CanGoPrevious", "CanPlay", "CanPause"}) {
      g_variant_builder_add(&changed, "{sv}", name, property(kPlayerInterface, name));
    }
    g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), nullptr);
  }

  void on_bus_acquired(GDBusConnection* bus) {
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
            GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
          if (std::string(interface) == kPlayerInterface) static_cast<Impl*>(data)->call(method);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name, GError** error,
            gpointer data) -> GVariant* {
          GVariant* value = static_cast<Impl*>(data)->property(interface, name);
          if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
          return value;
        },
        nullptr,
        {}};
    // A session bus that goes away must not end the application with it.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    connection = bus;
    for (int i = 0; i < 2; ++i) {
      registrations[i] = g_dbus_connection_register_object(bus, kObjectPath, node->interfaces[i], &vtable, this,
                                                           nullptr, nullptr);
    }
  }

  void run() {
    g_main_context_push_thread_default(context);
    node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    owner_id = g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.mpris.MediaPlayer2.owlore", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection* bus, const gchar*, gpointer data) { static_cast<Impl*>(data)->on_bus_acquired(bus); },
        nullptr, nullptr, this, nullptr);
    g_main_loop_run(loop);
    if (connection) {
      for (guint id : registrations) {
        if (id) g_dbus_connection_unregister_object(connection, id);
      }
    }
    g_bus_unown_name(owner_id);
    g_dbus_node_info_unref(node);
    // Lets the unregistration reach the bus before the thread ends.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }
};

MprisService::MprisService(Api& api, std::string identity, std::string desktop_entry) {
  if (!session_bus_available()) return;
  impl_ = std::make_unique<Impl>(api, std::move(identity), std::move(desktop_entry));
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

MprisService::~MprisService() {
  if (!impl_) return;
  g_main_context_invoke(
      impl_->context, +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

void MprisService::changed() {
  if (!impl_) return;
  g_main_context_invoke(
      impl_->context, +[](gpointer data) -> gboolean {
        static_cast<Impl*>(data)->emit_changed();
        return G_SOURCE_REMOVE;
      },
      impl_.get());
}

bool MprisService::session_bus_available() {
  // Asking GIO for the bus without one would start a new bus through X11
  // autolaunch; a bus that is not already there counts as none.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code ec;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace owlore
