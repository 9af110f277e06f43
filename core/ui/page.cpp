/*
 * Builds the finished page by copying the compiled-in template and replacing its markers in that
 * copy, one marker after another.
 */
#include "core/ui/page.h"

#include "core/ui/page_text.h"

namespace owlore {

namespace {

void replace_all(std::string& s, std::string_view from, const std::string& to) {
  // The search resumes after the inserted text, so a value that contains its own marker is not
  // expanded again.
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string get_html(const std::string& app_name, const std::string& tagline, const std::string& settings_suffix,
                     const std::string& export_suffix) {
  std::string html(ui::page_template());
  replace_all(html, "__PAGE_TEXT__", page_text_json());
  replace_all(html, "__APP_NAME__", app_name);
  replace_all(html, "__TAGLINE__", tagline);
  replace_all(html, "__SETTINGS_SUFFIX__", settings_suffix);
  replace_all(html, "__EXPORT_SUFFIX__", export_suffix);
  return html;
}

}  // namespace owlore
