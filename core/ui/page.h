// The page: one HTML template with inline style sheet and script.
#pragma once

#include <string>
#include <string_view>

namespace owlore {

namespace ui {
std::string_view page_template();  // compiled in from page.html
}

// Fills the four placeholders, in order, without escaping.
std::string get_html(const std::string& app_name, const std::string& tagline, const std::string& settings_suffix,
                     const std::string& export_suffix);

}  // namespace owlore
