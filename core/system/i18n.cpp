#include "core/system/i18n.h"

#include <unicode/uloc.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "core/system/app_dirs.h"

namespace owlore {

void init_translations() {
  std::setlocale(LC_ALL, "");
  // A build tree keeps its compiled catalogues beside the programs, so that
  // a run there, the tests' included, speaks what the sources say without an
  // install. An installed program lives in the resource directory and finds
  // share/locale from there, under whatever prefix it was installed.
  std::error_code ec;
  const std::filesystem::path resources = resource_dir();
  const std::filesystem::path beside = resources / "locale";
  const std::filesystem::path dir = std::filesystem::is_directory(beside, ec)
                                        ? beside
                                        : (resources / OWLORE_LOCALE_FROM_RESOURCES).lexically_normal();
  bindtextdomain(GETTEXT_PACKAGE, dir.c_str());
  // The messages go into the page and the window as UTF-8, whatever the
  // locale's character set.
  bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
  textdomain(GETTEXT_PACKAGE);
}

std::string ui_language() {
  // The header of the catalogue that gettext chose names its language, so
  // the page's numbers follow exactly the language its words are in.
  const char* header = dgettext(GETTEXT_PACKAGE, "");
  const char* field = header ? std::strstr(header, "Language: ") : nullptr;
  if (!field) return "en";
  field += std::strlen("Language: ");
  std::string tag(field, std::strcspn(field, "\n"));
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  // Only letters, digits and hyphens: the tag goes into the page as it is.
  if (tag.empty() || tag.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") !=
                         std::string::npos) {
    return "en";
  }
  return tag;
}

bool ui_right_to_left() { return uloc_isRightToLeft(ui_language().c_str()); }

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::unique_ptr<char, decltype(&g_free)> text(g_strdup_vprintf(format, args), &g_free);
  va_end(args);
  return text ? std::string(text.get()) : std::string();
}

}  // namespace owlore
