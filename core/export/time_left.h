// How long an export still needs, estimated from its progress reports, and
// how that is shown to people. Shared by the window and owlore-export.
//
// Owned by the thread that receives the progress reports.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "core/system/i18n.h"

namespace owlore {

class TimeLeft {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TimeLeft(Clock::time_point start = Clock::now()) : start_(start) {}

  // The export goes on from an interrupted one that had reached percent:
  // only what is done from here on tells the pace.
  void resumed_at(int percent, Clock::time_point now = Clock::now()) {
    start_ = now;
    base_ = std::clamp(percent, 0, kSpeechEnd - 1);
  }

  // The seconds still needed after a report of percent, or absent while too
  // little is done to tell. Speaking is nearly all of the work and fills
  // 0..85; what follows takes moments, so the estimate runs to 85.
  std::optional<double> seconds_after(int percent, Clock::time_point now = Clock::now()) const {
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (percent >= 100 || elapsed < 3.0) return std::nullopt;
    if (percent >= kSpeechEnd) return 0.0;
    if (percent - base_ < 2) return std::nullopt;
    const double done = static_cast<double>(percent - base_) / (kSpeechEnd - base_);
    return elapsed * (1.0 - done) / done;
  }

  // "About 2 h 5 min left", "About 12 min left", "About 40 s left",
  // "Almost done"; empty when absent.
  static std::string text(std::optional<double> seconds) {
    if (!seconds) return {};
    const long s = std::lround(*seconds);
    if (s < 5) return _("Almost done");
    if (s < 60) {
      const long rounded = (s + 4) / 5 * 5;
      return format_text(NG_("About %ld s left", "About %ld s left", rounded), rounded);
    }
    const long minutes = (s + 30) / 60;
    if (minutes < 60) return format_text(NG_("About %ld min left", "About %ld min left", minutes), minutes);
    // TRANSLATORS: Hours and minutes; the plural form follows the minutes.
    return format_text(NG_("About %ld h %ld min left", "About %ld h %ld min left", minutes % 60), minutes / 60,
                       minutes % 60);
  }

 private:
  static constexpr int kSpeechEnd = 85;
  Clock::time_point start_;
  int base_ = 0;  // the progress an interrupted export had reached
};

}  // namespace owlore
