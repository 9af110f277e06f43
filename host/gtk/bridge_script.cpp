#include "host/gtk/bridge_script.h"

namespace owlore::gtk {

const std::vector<std::string>& page_methods() {
  static const std::vector<std::string> methods = {
      "init_app",          "open_file_dialog",      "open_manual",           "toggle_play",
      "skip",              "on_settings_open",      "on_settings_close",     "save_settings_dict",
      "preview_voice",     "stop_preview",          "prepare_export_dialog", "change_export_cover",
      "select_external_cover", "regenerate_cover_preview", "start_mp3_export",    "go_to_sentence",
  };
  return methods;
}

std::string bridge_script(const std::vector<std::string>& methods) {
  // The names travel as a JSON array so that no name can break out of the script.
  const std::string names = nlohmann::json(methods).dump();
  // JSON.stringify and postMessage are captured before any page script runs,
  // so a page that replaces them cannot change what reaches the native side.
  // Arguments that JSON cannot carry (undefined, functions) arrive as null; a
  // call whose arguments cannot be encoded at all (cycles) is dropped.
  return R"JS((function () {
  'use strict';
  const handler = window.webkit.messageHandlers.)JS" +
         std::string(kMessageHandlerName) + R"JS(;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify.bind(JSON);
  const api = {};
  for (const name of )JS" +
         names + R"JS() {
    api[name] = (...args) => {
      let message;
      try {
        message = stringify({method: name, args: args});
      } catch (e) {
        return undefined;
      }
      post(message);
      return undefined;
    };
  }
  const owlore = {api: Object.freeze(api), ready: false};
  Object.defineProperty(window, 'owlore', {value: owlore, writable: false, configurable: false});
  // The event waits for a task after DOMContentLoaded, so a page that adds its
  // listener inside its own DOMContentLoaded handler still hears it.
  const announce = () => {
    setTimeout(() => {
      owlore.ready = true;
      window.dispatchEvent(new Event('owloreready'));
    }, 0);
  };
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', announce, {once: true});
  } else {
    announce();
  }
})();
)JS";
}

std::optional<PageCall> parse_page_call(const std::string& message) {
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  auto method = value.find("method");
  auto args = value.find("args");
  if (method == value.end() || !method->is_string()) return std::nullopt;
  if (args == value.end() || !args->is_array()) return std::nullopt;
  return PageCall{method->get<std::string>(), std::move(*args)};
}

}  // namespace owlore::gtk
