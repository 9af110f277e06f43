#include "core/app.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/api/api.h"
#include "core/api/host.h"
#include "core/metadata/text.h"
#include "core/system/temp_file.h"
#include "core/ui/page.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace owlore {

namespace {

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::filesystem::path(home) : std::filesystem::path("/");
}

}  // namespace

std::filesystem::path resource_dir() {
#ifdef __APPLE__
  char buf[4096];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) == 0) {
    std::error_code ec;
    auto p = std::filesystem::canonical(buf, ec);
    if (!ec) return p.parent_path();
  }
#else
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
#endif
  return std::filesystem::current_path();
}

std::filesystem::path data_dir_for(const std::string& app_name) {
#ifdef __APPLE__
  return home_dir() / "Library" / "Application Support" / app_name;
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG asks that a relative value be ignored.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / app_name;
  return home_dir() / ".local" / "share" / app_name;
#endif
}

std::string get_app_version() { return read_app_version(resource_dir() / "version.txt"); }

std::string read_app_version(const std::filesystem::path& path) {
  // A directory opens as a stream but yields nothing, which would read as
  // an empty version.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return "1.0.0";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "1.0.0";
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return "1.0.0";
  const std::string text = buf.str();
  if (sanitize_utf8(text) != text) return "1.0.0";  // not valid UTF-8
  return std::string(trim(text));
}

void run_app(std::shared_ptr<SpeechEngine> engine, Host& host, const AppOptions& options) {
  // What an earlier run killed during playback or export left behind.
  remove_stale_temp_files();
  const std::string version = get_app_version();
  const auto data_dir = data_dir_for(options.app_name);
  // The Api lives until the process ends and is never destroyed: closing the
  // window ends the program without waiting for a playback or an export.
  // Kept in a static so that it stays reachable.
  static auto* const apis = new std::vector<Api*>;
  Api* api = new Api(std::move(engine), options.app_name, version, data_dir, host);
  apis->push_back(api);
  const std::string html = get_html(options.app_name, options.tagline, options.settings_suffix, options.export_suffix);
  host.create_window(WindowSpec{options.app_name + " v" + version, html, 1000, 700, 600, 400},
                     [api](const std::string& method, const nlohmann::ordered_json& args) { api->dispatch(method, args); });
  // Closing ends the process at once, so a running export is stopped first
  // and given the moment it needs to remove its unfinished file.
  host.on_close_request([api]() -> std::optional<Host::CloseQuestion> {
    if (!api->export_running()) return std::nullopt;
    return Host::CloseQuestion{"An audiobook export is running. Stop it and close OwLore?",
                               [api] { api->stop_export_and_wait(std::chrono::seconds(10)); }};
  });
  host.run(false);
}

}  // namespace owlore
