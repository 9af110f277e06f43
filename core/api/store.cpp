// The settings and history store: two JSON files in the data directory,
// loaded once at construction and rewritten whole at every change.
#include "core/api/store.h"

#include <cmath>
#include <system_error>

#include "core/api/json_reader.h"
#include "core/api/stored_path.h"
#include "core/base/text.h"
#include "core/system/files.h"
#include "core/system/i18n.h"

namespace owlore {

const nlohmann::ordered_json DEFAULT_SETTINGS = {
    {"voice", ""},      {"rate_val", 1.0},   {"font_family", "serif"}, {"font_size", 24},
    {"line_height", 1.8}, {"text_width", 800}, {"theme", "light"},
};

namespace {

// A saved position as a sentence index; anything that is not a non-negative
// number (only an edited history file holds one) counts as the start.
long long saved_position(const nlohmann::ordered_json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      return static_cast<long long>(std::min<unsigned long long>(value.get<unsigned long long>(), 1ULL << 62));
    }
    return std::max<long long>(value.get<long long>(), 0);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || d < 0) return 0;
    return d >= 4.0e18 ? (1LL << 62) : static_cast<long long>(d);
  }
  return 0;
}

// The history's record of the sentence rules each book's position was
// counted under. Its key is no path, so no book's position is taken for it,
// and a version that does not know it passes it over.
constexpr const char* kSentenceRulesKey = "sentence_rules";

// The rules a book's saved position was counted under: the first rules when
// the history does not say (it was saved before the history said), today's
// when it names rules this version does not know.
SentenceRules saved_rules(const nlohmann::ordered_json& history, const std::string& stored) {
  const auto all = history.find(kSentenceRulesKey);
  if (all == history.end() || !all->is_object()) return SentenceRules::every_full_stop;
  const auto it = all->find(stored);
  if (it == all->end() || !it->is_number_integer()) return SentenceRules::every_full_stop;
  const long long n = it->get<long long>();
  if (n < static_cast<int>(SentenceRules::every_full_stop) || n > static_cast<int>(kSentenceRules)) {
    return kSentenceRules;
  }
  return static_cast<SentenceRules>(n);
}

}  // namespace

std::pair<std::string, double> voice_and_rate(const nlohmann::ordered_json& s) {
  std::string voice = DEFAULT_SETTINGS["voice"].get<std::string>();
  double rate = DEFAULT_SETTINGS["rate_val"].get<double>();
  if (auto it = s.find("voice"); it != s.end() && it->is_string()) voice = it->get<std::string>();
  if (auto it = s.find("rate_val"); it != s.end() && it->is_number()) rate = it->get<double>();
  return {voice, rate};
}

Store::Store(std::string app_name, std::filesystem::path data_dir, std::function<void(const Message&)> tell_user)
    : app_name_(std::move(app_name)), data_dir_(std::move(data_dir)), tell_user_(std::move(tell_user)) {
  std::filesystem::create_directories(data_dir_);
  const auto settings_file = data_dir_ / "settings.json";
  const auto history_file = data_dir_ / "history.json";
  // A run killed during a save left its temporary file behind.
  remove_stale_save_temporaries(settings_file);
  remove_stale_save_temporaries(history_file);
  settings_.with([&](Kept& s) {
    auto [value, state] = load_json_file(settings_file, DEFAULT_SETTINGS);
    s.value = std::move(value);
    s.file = DataFile(settings_file, state);
  });
  history_.with([&](Kept& h) {
    auto [value, state] = load_json_file(history_file, nlohmann::ordered_json::object());
    h.value = std::move(value);
    h.file = DataFile(history_file, state);
  });
}

nlohmann::ordered_json Store::load_json(const std::filesystem::path& path,
                                        const nlohmann::ordered_json& default_value) {
  return load_json_file(path, default_value).first;
}

std::pair<nlohmann::ordered_json, DataFileState> Store::load_json_file(const std::filesystem::path& path,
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

bool Store::save_json(const std::filesystem::path& path, const nlohmann::ordered_json& data) {
  std::string text;
  try {
    text = data.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    return false;
  }
  // A save that fails midway leaves the previous file whole.
  return save_file_atomically(path, text);
}

nlohmann::ordered_json Store::settings() const {
  return settings_.with([](const Kept& s) { return s.value; });
}

nlohmann::ordered_json Store::history() const {
  return history_.with([](const Kept& h) { return h.value; });
}

void Store::save_settings_dict(const nlohmann::ordered_json& new_settings) {
  if (!new_settings.is_object()) return;
  const SaveNotice notice = settings_.with([&](Kept& s) {
    for (const auto& [key, value] : new_settings.items()) s.value[key] = value;
    return s.file.save(s.value);
  });
  _tell_user(notice);
}

std::pair<std::string, double> Store::voice_and_rate() const {
  // A record without one of the two keys (or with a value of the wrong
  // type) gets that key's default; the record itself is left as it is.
  return settings_.with([](const Kept& s) { return owlore::voice_and_rate(s.value); });
}

std::optional<std::string> Store::last_opened_file() const {
  return history_.with([](const Kept& h) -> std::optional<std::string> {
    auto it = h.value.find("last_opened_file");
    if (it == h.value.end() || !it->is_string()) return std::nullopt;
    return path_from_store(it->get<std::string>());
  });
}

Store::SavedPosition Store::open_book(const std::string& path, bool resume) {
  SaveNotice notice;
  const SavedPosition start = history_.with([&](Kept& h) {
    const std::string stored = path_for_store(path);
    h.value["last_opened_file"] = stored;
    notice = h.file.save(h.value);
    if (!resume) return SavedPosition{};
    auto it = h.value.find(stored);
    if (it == h.value.end()) return SavedPosition{};
    return SavedPosition{saved_position(*it), saved_rules(h.value, stored)};
  });
  _tell_user(notice);
  return start;
}

void Store::record_position(const std::string& path, int idx) {
  const SaveNotice notice = history_.with([&](Kept& h) {
    const std::string stored = path_for_store(path);
    h.value[stored] = idx;
    nlohmann::ordered_json& rules = h.value[kSentenceRulesKey];
    if (!rules.is_object()) rules = nlohmann::ordered_json::object();
    rules[stored] = static_cast<int>(kSentenceRules);
    return h.file.save(h.value);
  });
  _tell_user(notice);
}

void Store::_tell_user(const SaveNotice& notice) {
  if (notice.kept_aside) {
    tell_user_({format_text(_("%s could not read %s and started from defaults; the old file is kept as %s."),
                            app_name_.c_str(), notice.file.filename().c_str(), notice.kept_aside->c_str()),
                {}});
  }
  if (notice.first_failure && !save_failure_shown_.exchange(true)) {
    tell_user_({format_text(_("%s cannot save its settings and reading positions in %s (the folder is read-only "
                              "or full); changes are kept until it closes."),
                            app_name_.c_str(), data_dir_.c_str()),
                {}});
  }
}

WindowState Store::window_state() const {
  // The window is remembered under a key of its own, which the page carries
  // along without looking at it; a settings file from before it, or a value
  // that makes no sense as a size, gives the default window.
  return settings_.with([](const Kept& kept) {
    const nlohmann::ordered_json& s = kept.value;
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

void Store::remember_window_state(const WindowState& state) {
  const nlohmann::ordered_json value = {
      {"width", state.width}, {"height", state.height}, {"maximized", state.maximized}};
  settings_.with([&](Kept& kept) {
    nlohmann::ordered_json& current = kept.value;
    const auto it = current.find("window");
    if (it != current.end() && *it == value) return;
    // A window never moved from its default size leaves the file as it was.
    const WindowState fresh;
    if (it == current.end() && state.width == fresh.width && state.height == fresh.height &&
        state.maximized == fresh.maximized) {
      return;
    }
    current["window"] = value;
    save_json(kept.file.path(), current);
  });
}

}  // namespace owlore
