/*
 * Resolves links found inside a publication to normalized entry paths, and answers namespace and
 * text questions about pugixml nodes. Link resolution joins a decoded path to the directory of the
 * referring file and then collapses its dot segments. The XML helpers compare names without their
 * prefix and look up declarations from an element outwards.
 */
#include "core/metadata/epub_paths.h"

#include <cstring>
#include <vector>

namespace owlore::epub {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_scheme(std::string_view href) {
  // "scheme:" comes before any "/", "?" or "#", and a scheme starts with a letter.
  const std::size_t colon = href.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  // In "a/b:c" the slash comes first, so the colon belongs to a path.
  const std::size_t other = href.find_first_of("/?#");
  if (other != std::string_view::npos && other < colon) return false;
  const char first = href[0];
  return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it is kept literally, so "100%" passes through unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string normalize_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(pos, end - pos);
    if (segment == "..") {
      // A ".." with nothing left to remove is ignored, so the result never climbs above the root:
      // "../a/./b//../c" gives "a/c".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = end + 1;
  }
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

std::string_view directory_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // Keeps the trailing slash, and is empty for a bare file name, so a relative path can be
  // appended directly.
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// From "text/ch1.xhtml", "../img/a%20b.png#x" joins to "text/../img/a b.png" and resolves to
// "img/a b.png#x". The fragment is carried over undecoded, and an href with a scheme is returned
// untouched.
std::string resolve_href(std::string_view base_file, std::string_view href) {
  if (has_scheme(href)) return std::string(href);
  const std::size_t hash = href.find('#');
  const std::string_view path = href.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : href.substr(hash);
  std::string resolved;
  if (path.empty()) {
    resolved = std::string(base_file);  // "#id" points into the document itself
  } else {
    std::string joined(directory_of(base_file));
    // Decoding precedes normalization, so an encoded ".." segment is collapsed like a plain one.
    joined += percent_decode(path);
    resolved = normalize_path(joined);
  }
  resolved += fragment;
  return resolved;
}

// The view points into the given name, which must outlive it.
std::string_view local_name(const char* qualified_name) {
  const char* colon = std::strchr(qualified_name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(qualified_name);
}

std::string namespace_declaration(std::string_view qualified_name) {
  const std::size_t colon = qualified_name.find(':');
  if (colon == std::string_view::npos) return "xmlns";
  const std::string_view prefix = qualified_name.substr(0, colon);
  // The xml prefix is bound without a declaration; the empty result tells namespace_uri to use its
  // constant.
  if (prefix == "xml") return {};
  return "xmlns:" + std::string(prefix);
}

std::string_view namespace_uri(pugi::xml_node element) {
  const std::string attribute = namespace_declaration(element.name());
  if (attribute.empty()) return kXmlNamespace;
  for (pugi::xml_node n = element; n; n = n.parent()) {
    if (n.type() != pugi::node_element) break;
    // The nearest declaration wins, even an empty one, which ends the search. The returned view
    // points into the document's own data.
    if (const pugi::xml_attribute a = n.attribute(attribute.c_str())) return a.value();
  }
  return {};
}

// Walks the subtree in document order without recursion, so deep nesting costs no stack:
// <p>a<b>c</b>d</p> gives "acd".
std::string text_content(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node n = node.first_child(); n;) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != node && !n.next_sibling()) n = n.parent();
    // Climbing back to the starting node means its subtree is done; going on would pick up its
    // siblings' text.
    if (!n || n == node) break;
    n = n.next_sibling();
  }
  return out;
}

// Looks at direct children only and ignores prefixes, so "title" finds <dc:title>. The first match
// wins, and a null node means there is none.
pugi::xml_node child_named(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && local_name(child.name()) == name) return child;
  }
  return {};
}

}  // namespace owlore::epub
