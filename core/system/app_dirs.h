// Where the application finds its resources and keeps its data, and its version.
//
// Start-up, book loading, the export and the tools all need these, so they
// live below every one of them. All functions may be called from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace owlore {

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

// The user manual, whether or not it is there.
std::filesystem::path manual_path();

}  // namespace owlore
