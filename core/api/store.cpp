// The settings and history store: two JSON files in the data directory,
// loaded once at construction and rewritten whole at every change.
#include <system_error>

#include "core/api/api.h"
#include "core/api/json_reader.h"
#include "core/api/script.h"
#include "core/base/text.h"
#include "core/system/files.h"

namespace owlore {

const nlohmann::ordered_json DEFAULT_SETTINGS = {
    {"voice", ""},      {"rate_val", 1.0},   {"font_family", "serif"}, {"font_size", 24},
    {"line_height", 1.8}, {"text_width", 800}, {"theme", "light"},
};

nlohmann::ordered_json Api::_load_json(const std::filesystem::path& path,
                                       const nlohmann::ordered_json& default_value) {
  return _load_json_file(path, default_value).first;
}

std::pair<nlohmann::ordered_json, DataFileState> Api::_load_json_file(const std::filesystem::path& path,
                                                                      const nlohmann::ordered_json& default_value) {
  const auto unusable = std::pair{default_value, DataFileState::unusable};
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) {
    return {default_value, DataFileState::missing};
  }
  std::string text;
  try {
    text = read_whole_file(path);
  } catch (const std::system_error&) {
    return unusable;
  }
  if (sanitize_utf8(text) != text) return unusable;
  auto parsed = read_json(text);
  // Every reader expects a map, so any other top-level value is as unusable
  // as text that is not JSON at all.
  if (!parsed || !parsed->is_object()) return unusable;
  return {std::move(*parsed), DataFileState::usable};
}

bool Api::_save_json(const std::filesystem::path& path, const nlohmann::ordered_json& data) {
  std::string text;
  try {
    text = data.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    return false;
  }
  // A save that fails midway leaves the previous file whole.
  return save_file_atomically(path, text);
}

void Api::save_settings_dict(const nlohmann::ordered_json& new_settings) {
  if (!new_settings.is_object()) return;
  const SaveNotice notice = settings.with([&](nlohmann::ordered_json& current) {
    for (const auto& [key, value] : new_settings.items()) current[key] = value;
    return _save_settings(current);
  });
  _tell_user(notice);
}

void Api::_tell_user(const SaveNotice& notice) {
  if (notice.kept_aside) {
    _show_message({app_name + " could not read " + notice.file.filename().string() +
                       " and started from defaults; the old file is kept as " + notice.kept_aside->string() + ".",
                   {}});
  }
  if (notice.first_failure && !save_failure_shown_.exchange(true)) {
    _show_message({app_name + " cannot save its settings and reading positions in " + data_dir.string() +
                       " (the folder is read-only or full); changes are kept until it closes.",
                   {}});
  }
}

std::pair<std::string, double> Api::_voice_and_rate() {
  // A record without one of the two keys (or with a value of the wrong
  // type) gets that key's default; the record itself is left as it is.
  return settings.with([](const nlohmann::ordered_json& s) { return voice_and_rate(s); });
}

WindowState Api::window_state() const {
  // The window is remembered under a key of its own, which the page carries
  // along without looking at it; a settings file from before it, or a value
  // that makes no sense as a size, gives the default window.
  return settings.with([](const nlohmann::ordered_json& s) {
    WindowState state;
    const auto it = s.find("window");
    if (it == s.end() || !it->is_object()) return state;
    const auto size = [&](const char* key, int fallback) {
      const auto v = it->find(key);
      if (v == it->end() || !v->is_number_integer()) return fallback;
      const auto n = v->get<long long>();
      return n >= 100 && n <= 16384 ? static_cast<int>(n) : fallback;
    };
    state.width = size("width", state.width);
    state.height = size("height", state.height);
    if (const auto v = it->find("maximized"); v != it->end() && v->is_boolean()) state.maximized = v->get<bool>();
    return state;
  });
}

void Api::remember_window_state(const WindowState& state) {
  const nlohmann::ordered_json value = {
      {"width", state.width}, {"height", state.height}, {"maximized", state.maximized}};
  settings.with([&](nlohmann::ordered_json& current) {
    const auto it = current.find("window");
    if (it != current.end() && *it == value) return;
    // A window never moved from its default size leaves the file as it was.
    const WindowState fresh;
    if (it == current.end() && state.width == fresh.width && state.height == fresh.height &&
        state.maximized == fresh.maximized) {
      return;
    }
    current["window"] = value;
    _save_json(settings_file, current);
  });
}

}  // namespace owlore
