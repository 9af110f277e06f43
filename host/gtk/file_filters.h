// How the host turns the application's file filters into GTK file filters.
#pragma once

#include <string>

#include "core/api/host.h"

namespace owlore::gtk {

// What the user sees: the description and its patterns, "Books (*.epub;*.txt)".
std::string filter_label(const FileFilter& filter);

// The glob GTK matches names with. GTK compares case-sensitively, so ASCII
// letters become both-case classes ("*.epub" also finds "BOOK.EPUB"), and
// "*.*", which means every file, becomes "*" so that names without a dot are
// not hidden.
std::string filter_glob(const std::string& pattern);

}  // namespace owlore::gtk
