// MprisService: the application as a media player on the session bus
// (MPRIS: org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player), so that
// the desktop's media keys and sound menu can play, pause and step through
// the open book, and show its title, author and cover.
//
// The service runs its own thread with its own GLib main context, so it
// needs nothing of the window's main loop. A method call from the bus acts
// as the control bar does: it is dispatched to the Api like a page call.
// Without a session bus the service does nothing at all.
//
// Threads: constructed and destroyed on one thread; changed() from any.
#pragma once

#include <memory>
#include <string>

namespace owlore {

class Api;

class MprisService {
 public:
  // The Api must outlive the service. identity: the player's name as the
  // desktop shows it; desktop_entry: the name of the .desktop file.
  MprisService(Api& api, std::string identity, std::string desktop_entry);
  ~MprisService();
  MprisService(const MprisService&) = delete;
  MprisService& operator=(const MprisService&) = delete;

  // Tells the bus that the play state or the open book may have changed.
  void changed();

  // Whether a session bus can be reached without starting one.
  static bool session_bus_available();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace owlore
