// How the host turns the application's file filters into GTK file filters.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "core/api/host.h"

namespace owlore::gtk {

// What the user sees: the description and its patterns, "Books (*.epub;*.txt)".
// In a right-to-left language the patterns are isolated as left-to-right
// text, so that "الكتب (*.epub;*.txt)" keeps its dots and stars in place.
std::string filter_label(const FileFilter& filter);

// The glob GTK matches names with. GTK compares case-sensitively, so ASCII
// letters become both-case classes ("*.epub" also finds "BOOK.EPUB"), and
// "*.*", which means every file, becomes "*" so that names without a dot are
// not hidden.
std::string filter_glob(const std::string& pattern);

// Whether a file name, as its bytes stand, matches one of the filter's
// patterns (compared as filter_glob does). GTK matches patterns against the
// name shown, which for a name that is not valid UTF-8 is altered and ends in
// " (invalid encoding)", so such a book would be hidden by "Books".
bool filter_matches_name(const FileFilter& filter, const std::string& name);

// Adds the filter's patterns to gtk_filter, and a rule that matches the
// file's own name by filter_matches_name.
void add_filter_rules(GtkFileFilter* gtk_filter, const FileFilter& filter);

}  // namespace owlore::gtk
