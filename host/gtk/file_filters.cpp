#include "host/gtk/file_filters.h"

namespace owlore::gtk {

std::string filter_label(const FileFilter& filter) {
  std::string label = filter.description + " (";
  for (std::size_t i = 0; i < filter.patterns.size(); ++i) {
    if (i > 0) label += ';';
    label += filter.patterns[i];
  }
  return label + ")";
}

std::string filter_glob(const std::string& pattern) {
  if (pattern == "*.*") return "*";
  std::string glob;
  for (char c : pattern) {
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

}  // namespace owlore::gtk
