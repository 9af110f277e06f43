#include "core/api/api.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "core/api/task_tracker.h"
#include "core/ui/page.h"

namespace owlore {

namespace {

using Json = nlohmann::ordered_json;

// Arguments arrive as the page gave them: null for an absent value, whole
// numbers as integers, other numbers as reals. A value of the wrong kind
// throws, which ends that one call.
long long whole_number(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      return std::numeric_limits<long long>::max();
    }
    return value.get<long long>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) throw std::invalid_argument("not a finite number");
    // Cut toward zero, as "as a whole number" does, and keep it representable.
    const double limit = 9.0e18;
    return static_cast<long long>(std::trunc(std::clamp(d, -limit, limit)));
  }
  throw std::invalid_argument("not a number");
}

std::optional<long long> optional_whole_number(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return whole_number(value);
}

double real_number(const Json& value) {
  if (!value.is_number()) throw std::invalid_argument("not a number");
  return value.get<double>();
}

const std::string& text(const Json& value) { return value.get_ref<const std::string&>(); }

struct Method {
  std::size_t arity;
  void (*run)(Api& api, const Json& args);
};

// The one table of page-callable methods: name, number of positional
// arguments, and how the arguments are decoded.
const std::unordered_map<std::string, Method>& methods() {
  static const std::unordered_map<std::string, Method> table = {
      {"init_app", {0, [](Api& api, const Json&) { api.init_app(); }}},
      {"open_file_dialog", {0, [](Api& api, const Json&) { api.open_file_dialog(); }}},
      {"open_manual", {0, [](Api& api, const Json&) { api.open_manual(); }}},
      {"toggle_play", {1, [](Api& api, const Json& a) { api.toggle_play(optional_whole_number(a[0])); }}},
      {"skip", {1, [](Api& api, const Json& a) { api.skip(whole_number(a[0])); }}},
      {"go_to_sentence", {1, [](Api& api, const Json& a) { api.go_to_sentence(whole_number(a[0])); }}},
      {"on_settings_open", {0, [](Api& api, const Json&) { api.on_settings_open(); }}},
      {"on_settings_close",
       {1, [](Api& api, const Json& a) { api.on_settings_close(a[0].is_boolean() && a[0].get<bool>()); }}},
      {"save_settings_dict",
       {1,
        [](Api& api, const Json& a) {
          if (!a[0].is_object()) throw std::invalid_argument("not an object");
          api.save_settings_dict(a[0]);
        }}},
      {"preview_voice", {2, [](Api& api, const Json& a) { api.preview_voice(text(a[0]), real_number(a[1])); }}},
      {"stop_preview", {0, [](Api& api, const Json&) { api.stop_preview(); }}},
      {"prepare_export_dialog", {0, [](Api& api, const Json&) { api.prepare_export_dialog(); }}},
      {"change_export_cover", {1, [](Api& api, const Json& a) { api.change_export_cover(whole_number(a[0])); }}},
      {"select_external_cover", {0, [](Api& api, const Json&) { api.select_external_cover(); }}},
      {"regenerate_cover_preview",
       {2, [](Api& api, const Json& a) { api.regenerate_cover_preview(text(a[0]), text(a[1])); }}},
      {"start_mp3_export", {2, [](Api& api, const Json& a) { api.start_mp3_export(text(a[0]), text(a[1])); }}},
      {"cancel_export", {0, [](Api& api, const Json&) { api.cancel_export(); }}},
  };
  return table;
}

}  // namespace

Api::Api(std::shared_ptr<SpeechEngine> engine, std::string app_name_, std::string app_version_,
         std::filesystem::path data_dir_, Host& host, std::optional<std::string> player_command,
         ExportFunction export_function)
    : player(engine, player_command ? std::move(*player_command) : AudioPlayer::default_player_command()),
      app_name(std::move(app_name_)),
      app_version(std::move(app_version_)),
      data_dir(std::move(data_dir_)),
      settings_file(data_dir / "settings.json"),
      history_file(data_dir / "history.json"),
      settings_file_(settings_file, DataFileState::missing),
      history_file_(history_file, DataFileState::missing),
      host_(host),
      export_function_(std::move(export_function)),
      tracker_(std::make_shared<TaskTracker>()),
      book_(std::make_shared<const Book>()) {
  std::filesystem::create_directories(data_dir);
  // A run killed during a save left its temporary file behind.
  remove_stale_save_temporaries(settings_file);
  remove_stale_save_temporaries(history_file);
  settings.with([&](auto& s) {
    auto [value, state] = _load_json_file(settings_file, DEFAULT_SETTINGS);
    s = std::move(value);
    settings_file_ = DataFile(settings_file, state);
  });
  history.with([&](auto& h) {
    auto [value, state] = _load_json_file(history_file, nlohmann::ordered_json::object());
    h = std::move(value);
    history_file_ = DataFile(history_file, state);
  });
}

Api::~Api() {
  // An export would otherwise run to its end before the Api could go.
  cancel_export();
  tracker_->close_and_wait();
  player.stop();
  player.stop_preview();
}

void Api::dispatch(const std::string& method, const nlohmann::ordered_json& args) {
  const auto& table = methods();
  const auto it = table.find(method);
  if (it == table.end()) return;
  const std::size_t count = args.is_array() ? args.size() : 0;
  if (count != it->second.arity || (!args.is_array() && !args.is_null())) return;
  const Method handler = it->second;
  _spawn([this, handler, args] { handler.run(*this, args.is_array() ? args : Json::array()); });
}

std::vector<std::string> Api::page_methods() {
  std::vector<std::string> names;
  for (const auto& [name, method] : methods()) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

void Api::wait_idle() { tracker_->wait_idle(); }

void Api::_show_message(const Message& message) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started{Clock::duration(page_started_.load())};
  if (started.time_since_epoch().count() != 0) std::this_thread::sleep_until(started + kSplashTime);
  host_.show_message(message);
}

bool Api::_spawn(std::function<void()> fn) {
  if (!tracker_->enter()) return false;
  try {
    std::thread([tracker = tracker_, fn = std::move(fn)] {
      TaskScope scope(*tracker);
      try {
        fn();
      } catch (...) {
        // A failure ends this call or worker only.
      }
    }).detach();
  } catch (...) {
    tracker_->leave();
    return false;
  }
  return true;
}

std::shared_ptr<const Book> Api::book() const {
  std::lock_guard lock(book_mutex_);
  return book_;
}

void Api::_set_book(std::shared_ptr<const Book> book) {
  std::lock_guard lock(book_mutex_);
  book_ = std::move(book);
}

BookMeta Api::current_meta() const {
  const auto b = book();
  BookMeta meta{b->title, b->author, std::nullopt, b->epub_images, 0};
  b->cover.with([&](const Book::Cover& c) {
    meta.cover_bytes = c.bytes;
    meta.cover_idx = c.idx;
  });
  return meta;
}

}  // namespace owlore
