#include "core/app.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "core/api/api.h"
#include "core/api/host.h"
#include "core/api/mpris.h"
#include "core/system/app_dirs.h"
#include "core/system/temp_file.h"
#include "core/ui/page.h"
#include "core/system/i18n.h"

namespace owlore {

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
  // The window tests make the sleep timer's minutes short, so that a timer
  // runs out while they watch; nothing else sets this.
  if (const char* minute = std::getenv("OWLORE_TEST_SLEEP_MINUTE_MS")) {
    const long long ms = std::strtoll(minute, nullptr, 10);
    if (ms > 0) api->set_sleep_minute(std::chrono::milliseconds(ms));
  }
  // The media keys reach the book through the session bus, where there is
  // one; the service lives, as the Api does, until the process ends.
#ifndef __APPLE__
  auto* media = new MprisService(*api, options.app_name, options.app_id);
  api->set_state_listener([media] { media->changed(); });
#endif
  const std::string html = get_html(options.app_name, options.tagline, options.settings_suffix, options.export_suffix);
  const WindowState window = api->window_state();
  WindowSpec spec;
  spec.title = options.app_name + " v" + version;
  spec.html = html;
  spec.width = window.width;
  spec.height = window.height;
  spec.min_width = 600;
  spec.min_height = 400;
  spec.methods = Api::page_methods();
  spec.maximized = window.maximized;
  spec.app_name = options.app_name;
  spec.on_window_state = [api](const WindowState& state) { api->remember_window_state(state); };
  // The window shows one book: of several files named at once, the first.
  spec.on_open_files = [api](const std::vector<std::string>& paths) {
    if (!paths.empty()) api->open_path(paths.front());
  };
  host.create_window(spec,
                     [api](const std::string& method, const nlohmann::ordered_json& args) { api->dispatch(method, args); });
  // Closing ends the process at once, so a running export is stopped first
  // and given the moment it needs to remove its unfinished file.
  host.on_close_request([api]() -> std::optional<Host::CloseQuestion> {
    if (!api->export_running()) return std::nullopt;
    return Host::CloseQuestion{_("An audiobook export is running. Stop it and close OwLore?"),
                               [api] { api->stop_export_and_wait(std::chrono::seconds(10)); }};
  });
  host.run(false);
}

}  // namespace owlore
