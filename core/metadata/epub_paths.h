// Path and XML name helpers shared by the parts of the EPUB reader.
#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace owlore::epub {

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);

// Removes "." segments, empty segments and a leading "/", and lets ".."
// remove the segment before it (never climbing above the root).
std::string normalize_path(std::string_view path);

// "a/b/c.xhtml" -> "a/b/", "c.xhtml" -> "".
std::string_view directory_of(std::string_view path);

// Resolves an href found in the document at base_file (a path relative to
// the package document) to a path relative to the package document. The
// path part is percent-decoded and normalised; a "#fragment" is kept as it
// is. An href with a URL scheme is returned unchanged.
std::string resolve_href(std::string_view base_file, std::string_view href);

// The part of a qualified name after its prefix.
std::string_view local_name(const char* qualified_name);

// The namespace URI of an element, from the xmlns declarations in scope.
std::string_view namespace_uri(pugi::xml_node element);

// The namespace of the predefined "xml" prefix, which nothing declares.
inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
// The attribute that declares the namespace of an element so named:
// "xmlns" or "xmlns:prefix"; empty for the "xml" prefix (kXmlNamespace).
std::string namespace_declaration(std::string_view qualified_name);

// Every text and CDATA piece below node, joined without separators.
std::string text_content(pugi::xml_node node);

// The first child element with the given local name, or an empty node.
pugi::xml_node child_named(pugi::xml_node parent, std::string_view name);

}  // namespace owlore::epub
