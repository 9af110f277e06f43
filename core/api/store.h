// Store: the settings and the reading history, their two files in the data
// directory (settings.json, history.json) and their defaults.
//
// Both are loaded once, when the Store is made, and from then on memory is
// the reference: every change is made in memory first and then the whole
// file is rewritten. A file that cannot be used gives its default; a save
// that fails is ignored but for one message (see DataFile). The JSON file
// rules themselves (load_json, save_json) need no Store, so a program without
// the window (owlore-export) reads the settings the same way.
//
// Thread safety: every member may be called from any thread. Each value has
// one guard, which also covers the saves of its file, so two saves of one
// file never interleave; no guard is held while the user is told anything.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/api/data_file.h"
#include "core/api/guarded.h"
#include "core/api/host.h"
#include "core/metadata/sentences.h"

namespace owlore {

// The settings record used when no usable settings.json exists.
extern const nlohmann::ordered_json DEFAULT_SETTINGS;

// The voice and speed of a settings record; a missing key, or a value of the
// wrong type, gets its DEFAULT_SETTINGS value.
std::pair<std::string, double> voice_and_rate(const nlohmann::ordered_json& settings);

class Store {
 public:
  // Creates the data directory when it is missing (throws
  // std::filesystem::filesystem_error when it cannot be created) and loads
  // both files. tell_user shows a message about the files to the user.
  Store(std::string app_name, std::filesystem::path data_dir, std::function<void(const Message&)> tell_user);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The content of the file at path, or default_value when it is missing or
  // unusable (not JSON, not UTF-8, not an object).
  static nlohmann::ordered_json load_json(const std::filesystem::path& path,
                                          const nlohmann::ordered_json& default_value);
  // The same, and whether the file was missing, usable or there but unusable.
  static std::pair<nlohmann::ordered_json, DataFileState> load_json_file(const std::filesystem::path& path,
                                                                          const nlohmann::ordered_json& default_value);
  // Rewrites the file at path (two spaces of indent, members in order,
  // characters outside ASCII as they are) so that a failed save leaves the
  // previous content whole. False when it failed.
  static bool save_json(const std::filesystem::path& path, const nlohmann::ordered_json& data);

  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Whole-value copies.
  nlohmann::ordered_json settings() const;
  nlohmann::ordered_json history() const;

  // Copies every member of new_settings into the settings (a known key keeps
  // its place, a new one goes last) and saves them.
  void save_settings_dict(const nlohmann::ordered_json& new_settings);
  // The voice and speed in force, with the default of a missing or unusable key.
  std::pair<std::string, double> voice_and_rate() const;

  // The book opened last, as the history holds it; absent when none.
  std::optional<std::string> last_opened_file() const;
  // A reading position as the history holds it: a sentence index, and the
  // sentence rules it was counted under (the first rules for a position
  // saved before the history recorded them).
  struct SavedPosition {
    long long sentence = 0;
    SentenceRules rules = kSentenceRules;
  };
  // Records path as the book opened last and saves the history. Returns the
  // position saved for it when resume (sentence 0 when there is none or it is
  // no sensible index), else sentence 0.
  SavedPosition open_book(const std::string& path, bool resume);
  // Records idx, counted under today's sentence rules, as the position of
  // the book at path and saves the history.
  void record_position(const std::string& path, int idx);

  // The main window's state as the settings remember it; the default size
  // when they hold none that is usable.
  WindowState window_state() const;
  // Remembers the window's state in the settings and saves them when it changed.
  void remember_window_state(const WindowState& state);

 private:
  // Tells the user of a file kept aside, and of the first failed save of the run.
  void _tell_user(const SaveNotice& notice);

  const std::string app_name_;
  const std::filesystem::path data_dir_;
  const std::function<void(const Message&)> tell_user_;
  // A value and the keeper of its file, which is used only under the
  // value's guard.
  struct Kept {
    nlohmann::ordered_json value;
    DataFile file{{}, DataFileState::missing};
  };
  Guarded<Kept> settings_;  // the settings and settings.json
  Guarded<Kept> history_;   // the history and history.json
  std::atomic<bool> save_failure_shown_{false};
};

}  // namespace owlore
