// The start program: the platform's speech engine, the GTK window host, and
// the application shell that ties them together.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>

#include "core/app.h"
#include "core/speech/platform_engine.h"
#include "host/gtk/gtk_host.h"

int main() {
  try {
    owlore::GtkHost host;
    owlore::run_app(owlore::make_platform_engine(), host, owlore::AppOptions{});
  } catch (const std::filesystem::filesystem_error& e) {
    std::cerr << "OwLore: cannot create the data directory " << e.path1() << ": " << e.code().message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "OwLore: " << e.what() << "\n";
    return 1;
  }
  // The host ends the process when its window closes; should the loop ever
  // return here, workers still running must not meet destroyed statics.
  std::fflush(nullptr);
  _exit(0);
}
