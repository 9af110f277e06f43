#include "core/api/api.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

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

// The export dialog's format choice.
ExportFormat export_format(const std::string& name) {
  if (name == "m4b") return ExportFormat::m4b;
  if (name == "epub") return ExportFormat::epub;
  throw std::invalid_argument("not an export format");
}

// The sleep timer's choice as the page sends it: null for off, "chapter_end",
// or a whole number of minutes.
void set_sleep_timer(Api& api, const Json& choice) {
  if (choice.is_null()) return api.set_sleep_timer(SleepTimer::Kind::off);
  if (choice.is_string()) {
    if (text(choice) != "chapter_end") throw std::invalid_argument("not a sleep timer choice");
    return api.set_sleep_timer(SleepTimer::Kind::chapter_end);
  }
  api.set_sleep_timer(SleepTimer::Kind::timed, whole_number(choice));
}

// The export dialog's one object: title, author, format ("m4b" or "epub")
// and whether subtitles go beside an audiobook.
ExportRequest export_choice(const Json& fields) {
  if (!fields.is_object()) throw std::invalid_argument("not an object");
  const Json& subtitles = fields.at("subtitles");
  if (!subtitles.is_boolean()) throw std::invalid_argument("not a boolean");
  ExportRequest choice;
  choice.title = text(fields.at("title"));
  choice.author = text(fields.at("author"));
  choice.format = export_format(text(fields.at("format")));
  choice.subtitles = subtitles.get<bool>();
  return choice;
}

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
      {"skip_chapter", {1, [](Api& api, const Json& a) { api.skip_chapter(whole_number(a[0])); }}},
      {"set_sleep_timer", {1, [](Api& api, const Json& a) { set_sleep_timer(api, a[0]); }}},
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
      {"start_export", {1, [](Api& api, const Json& a) { api.start_export(export_choice(a[0])); }}},
      {"cancel_export", {0, [](Api& api, const Json&) { api.cancel_export(); }}},
  };
  return table;
}

}  // namespace

Api::Api(std::shared_ptr<SpeechEngine> engine, std::string app_name, std::string app_version,
         std::filesystem::path data_dir, Host& host, std::optional<std::string> player_command,
         ExportFunction export_function)
    : context_(host),
      store_(app_name, std::move(data_dir), [this](const Message& message) { context_.show_message(message); }),
      books_(engine, app_name, std::move(app_version), context_, store_, playback_),
      playback_(engine, player_command ? std::move(*player_command) : AudioPlayer::default_player_command(),
                context_, store_, books_),
      exports_(engine, std::move(export_function), context_, store_, books_) {}

Api::~Api() {
  // An export would otherwise run to its end before the Api could go.
  exports_.cancel_export();
  context_.tracker()->close_and_wait();
  // The player stops its sequence and its preview as it goes.
}

void Api::dispatch(const std::string& method, const nlohmann::ordered_json& args) {
  const auto& table = methods();
  const auto it = table.find(method);
  if (it == table.end()) return;
  const std::size_t count = args.is_array() ? args.size() : 0;
  if (count != it->second.arity || (!args.is_array() && !args.is_null())) return;
  const Method handler = it->second;
  context_.spawn([this, handler, args] { handler.run(*this, args.is_array() ? args : Json::array()); });
}

std::vector<std::string> Api::page_methods() {
  std::vector<std::string> names;
  for (const auto& [name, method] : methods()) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

void Api::wait_idle() { context_.tracker()->wait_idle(); }

BookMeta Api::current_meta() const {
  const auto b = book();
  const ExportSession::Cover cover = exports_.cover_of(b);
  return BookMeta{b->title, b->author, cover.bytes, b->epub_images, cover.idx};
}

}  // namespace owlore
