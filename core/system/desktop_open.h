// Handing a file to the desktop: opening it with the program the desktop
// chooses (xdg-open; open on macOS), and showing a file in the file manager.
// Both block the calling thread for as long as the desktop takes to answer
// (a D-Bus call is given up after a few seconds), so the window calls them
// on a worker. Any thread.
#pragma once

#include <filesystem>

namespace owlore {

// Runs the desktop's opener on path; true when it reported success.
bool open_with_desktop(const std::filesystem::path& path);

// Shows file selected in its folder through the desktop's file manager
// (org.freedesktop.FileManager1.ShowItems on the session bus); without one,
// opens the folder that holds file with open_with_desktop. True when either
// succeeded.
bool show_in_file_manager(const std::filesystem::path& file);

}  // namespace owlore
