// The file name that the save dialog of an export proposes.
#pragma once

#include <string>

namespace owlore {

// "{title} - {author}.m4b" without the nine characters that file systems
// reject (\ / * ? : " < > |); nothing else is changed.
std::string default_export_file_name(const std::string& title, const std::string& author);

}  // namespace owlore
