// Handing a file to the desktop: opening it with the program the desktop
// chooses (xdg-open; open on macOS), and showing a file in the file manager.
// Both block the calling thread for as long as the desktop takes to answer
// (a D-Bus call is given up after a few seconds), so the window calls them
// on a worker. Any thread.
#pragma once

#include <filesystem>

namespace owlore {

// How a request to the desktop ended. The two failures need different
// programs installed, so the user is told which.
enum class DesktopOpen {
  done,        // the desktop took it
  no_opener,   // there is no opener (xdg-open) to ask
  no_program,  // the opener found no program for it, or that program failed
};

// Runs the desktop's opener on path.
DesktopOpen open_with_desktop(const std::filesystem::path& path);

// Shows file selected in its folder through the desktop's file manager
// (org.freedesktop.FileManager1.ShowItems on the session bus); without one,
// opens the folder that holds file with open_with_desktop, and ends as that
// did.
DesktopOpen show_in_file_manager(const std::filesystem::path& file);

}  // namespace owlore
