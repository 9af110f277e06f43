// The script that the GTK host injects into every page load: it publishes the
// page-callable methods and announces when they can be called.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace owlore::gtk {

// Name of the WebKit script message handler the published methods post to.
inline constexpr const char* kMessageHandlerName = "owlore";

// JavaScript run at document start: defines window.owlore.api.<name>(...args)
// for every name in methods, each posting {"method": name, "args": [...]} as
// JSON text and returning undefined at once; then sets window.owlore.ready and
// raises the "owloreready" event on window, once, after the page's own
// scripts and DOMContentLoaded handlers have run.
std::string bridge_script(const std::vector<std::string>& methods);

struct PageCall {
  std::string method;
  nlohmann::ordered_json args;  // always an array
};

// Decodes one posted message; nullopt for anything that is not a well-formed
// call (the page cannot be trusted to send only what the bridge script builds).
std::optional<PageCall> parse_page_call(const std::string& message);

}  // namespace owlore::gtk
