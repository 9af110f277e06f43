/*
 * Turns the application's file filters into GTK ones: a label for the user, and rules that decide
 * which files are listed. The pattern rules and the custom rule both take their globs from
 * filter_glob, so they treat letter case alike. GTK lists a file as soon as one rule accepts it.
 */
#include "host/gtk/file_filters.h"

#include <fnmatch.h>

#include "core/system/i18n.h"

namespace owlore::gtk {

std::string filter_label(const FileFilter& filter) {
  const bool isolate = ui_right_to_left();
  std::string label = filter.description + " (";
  if (isolate) label += "\u2066";  // LEFT-TO-RIGHT ISOLATE
  for (std::size_t i = 0; i < filter.patterns.size(); ++i) {
    if (i > 0) label += ';';
    label += filter.patterns[i];
  }
  if (isolate) label += "\u2069";  // POP DIRECTIONAL ISOLATE
  return label + ")";
}

std::string filter_glob(const std::string& pattern) {
  if (pattern == "*.*") return "*";
  std::string glob;
  for (char c : pattern) {
    // Only A to Z are folded, whatever the locale: "*.m4b" becomes "*.[mM]4[bB]", while digits,
    // wildcards and the bytes of other UTF-8 letters pass through.
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower >= 'a' && lower <= 'z') {
      glob += '[';
      glob += lower;
      glob += static_cast<char>(lower - 'a' + 'A');
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

bool filter_matches_name(const FileFilter& filter, const std::string& name) {
  for (const std::string& pattern : filter.patterns) {
    if (::fnmatch(filter_glob(pattern).c_str(), name.c_str(), 0) == 0) return true;
  }
  return false;
}

void add_filter_rules(GtkFileFilter* gtk_filter, const FileFilter& filter) {
  for (const std::string& pattern : filter.patterns) {
    gtk_file_filter_add_pattern(gtk_filter, filter_glob(pattern).c_str());
  }
  // The filter owns a copy of the patterns for as long as it lives.
  auto* copy = new FileFilter(filter);
  gtk_file_filter_add_custom(
      gtk_filter, GTK_FILE_FILTER_FILENAME,
      [](const GtkFileFilterInfo* info, gpointer data) -> gboolean {
        // Without a local filename this rule declines, and the pattern rules above decide alone.
        if (!info->filename) return FALSE;
        gchar* base = g_path_get_basename(info->filename);
        const bool match = filter_matches_name(*static_cast<const FileFilter*>(data), base);
        g_free(base);
        return match;
      },
      copy, [](gpointer data) { delete static_cast<FileFilter*>(data); });
}

}  // namespace owlore::gtk
