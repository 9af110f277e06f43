// Start-up of the application: the Api, the page and the main window.
#pragma once

#include <memory>
#include <string>

namespace owlore {

class SpeechEngine;
class Host;

struct AppOptions {
  std::string app_name = "OwLore";
  std::string tagline = "Create Audiobooks. Fully Offline.";
  std::string settings_suffix;
  std::string export_suffix;
  // The application's identity on the desktop: its name on the session bus
  // and the name of its .desktop file.
  std::string app_id = "org.owlore.OwLore";
};

// Builds the Api and the page, opens the main window through the host and
// runs its main loop; returns when the window has closed. Throws when the
// data directory cannot be created.
void run_app(std::shared_ptr<SpeechEngine> engine, Host& host, const AppOptions& options = {});

}  // namespace owlore
