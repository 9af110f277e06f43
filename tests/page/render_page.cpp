// Writes the filled page to a file, so the browser tests load exactly what get_html gives the window.
// Usage: owlore_render_page OUTPUT APP_NAME TAGLINE SETTINGS_SUFFIX EXPORT_SUFFIX
#include <fstream>
#include <iostream>

#include "core/system/i18n.h"
#include "core/ui/page.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: " << argv[0] << " OUTPUT APP_NAME TAGLINE SETTINGS_SUFFIX EXPORT_SUFFIX\n";
    return 2;
  }
  // The page's texts in the language the environment asks for, as the application's start gives them.
  owlore::init_translations();
  const std::string html = owlore::get_html(argv[2], argv[3], argv[4], argv[5]);
  std::ofstream out(argv[1], std::ios::binary);
  out << html;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
