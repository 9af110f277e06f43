// Start-up of the application, its version and its directories.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace owlore {

class SpeechEngine;
class Host;

// The directory that holds version.txt, Assets/ and the chapter tool: the
// directory of the running executable, in the build tree and after install.
std::filesystem::path resource_dir();

// "~/Library/Application Support/{app_name}" on macOS; on other systems
// "$XDG_DATA_HOME/{app_name}", else "~/.local/share/{app_name}".
std::filesystem::path data_dir_for(const std::string& app_name);

// version.txt of the resource directory, trimmed; "1.0.0" when missing or unreadable.
std::string get_app_version();

// The version held by the file at path, by the rule of get_app_version.
std::string read_app_version(const std::filesystem::path& path);

struct AppOptions {
  std::string app_name = "OwLore";
  std::string tagline = "Create Audiobooks. Fully Offline.";
  std::string settings_suffix;
  std::string export_suffix;
};

// Builds the Api and the page, opens the main window through the host and
// runs its main loop; returns when the window has closed. Throws when the
// data directory cannot be created.
void run_app(std::shared_ptr<SpeechEngine> engine, Host& host, const AppOptions& options = {});

}  // namespace owlore
