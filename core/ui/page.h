// The page: one HTML template with inline style sheet and script.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace owlore {

namespace ui {
std::string_view page_template();  // compiled in from page.html
}

// How long the page's splash covers it after the page has loaded: 3.8 s on
// screen and a 0.5 s fade.
inline constexpr std::chrono::milliseconds kSplashTime{3800 + 500};

// Fills the four placeholders, in order, without escaping.
std::string get_html(const std::string& app_name, const std::string& tagline, const std::string& settings_suffix,
                     const std::string& export_suffix);

}  // namespace owlore
