// Reading the table of contents: the EPUB 3 navigation document when there
// is one with a "toc" nav, else the EPUB 2 NCX. A table of contents that
// cannot be read leaves the book without one rather than unreadable: it only
// supplies chapter titles, and the headings stand in for it.
#include <algorithm>

#include "core/metadata/epub_paths.h"
#include "core/metadata/epub_reader.h"

namespace owlore {

namespace {

// Deeper nesting than this is not a real table of contents; the cap keeps
// the recursive walks below within a small stack.
constexpr int kMaxDepth = 64;

// load_buffer copies the bytes into the document, so content may be a temporary that dies right
// after the call, as it does in _read_toc.
bool load(pugi::xml_document& doc, const std::string& content) {
  return static_cast<bool>(doc.load_buffer(content.data(), content.size()));
}

// Compares whole tokens, so "toc" is not found inside "doc-toc". For the list "landmarks toc" the
// first token ends at 9 and fails, pos becomes 10, and the token from 10 to 13 matches.
// Neighbouring spaces yield empty tokens, which equal no non-empty token.
bool has_token(std::string_view list, std::string_view token) {
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t end = list.find_first_of(" \t\r\n\f", pos);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(pos, end - pos) == token) return true;
    // When the last token ends at list.size(), this puts pos one past it, which is what ends the
    // loop.
    pos = end + 1;
  }
  return false;
}

// The attribute is matched by local name, so epub:type counts whatever prefix the document binds,
// and so does a plain type.
bool is_toc_nav(pugi::xml_node nav) {
  for (pugi::xml_attribute a = nav.first_attribute(); a; a = a.next_attribute()) {
    if (epub::local_name(a.name()) == "type" && has_token(a.value(), "toc")) return true;
  }
  return false;
}

// Walks in document order without recursion, so the depth of the markup costs no stack. The climb
// stops at root, and an empty root gives an empty node.
pugi::xml_node find_toc_nav(pugi::xml_node root) {
  for (pugi::xml_node n = root; n;) {
    if (n.type() == pugi::node_element && epub::local_name(n.name()) == "nav" && is_toc_nav(n)) return n;
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != root && !n.next_sibling()) n = n.parent();
    if (!n || n == root) break;
    n = n.next_sibling();
  }
  return {};
}

TocEntry make_entry(TocEntry::Kind kind, std::string target, std::string title) {
  TocEntry entry;
  entry.kind = kind;
  entry.target = std::move(target);
  entry.title = std::move(title);
  return entry;
}

// Both new entries keep the default kind, sequence; readers of the table of contents rely on this
// shape of exactly two members, heading first.
TocEntry group(TocEntry section, std::vector<TocEntry> children) {
  TocEntry sequence;
  sequence.members.push_back(std::move(section));
  TocEntry inner;
  inner.members = std::move(children);
  sequence.members.push_back(std::move(inner));
  return sequence;
}

// <ol><li><a href>title</a><ol>...</ol></li>...</ol>; a list item with a
// sub-list is a group whose heading may be a link or a plain span.
std::vector<TocEntry> nav_list(pugi::xml_node ol, const std::string& base, int depth) {
  std::vector<TocEntry> entries;
  // Callers start at depth 0, so levels 0 to 64 are read. A deeper sub-list comes back empty, but
  // its heading still becomes a group.
  if (depth > kMaxDepth) return entries;
  for (pugi::xml_node li : ol.children()) {
    if (li.type() != pugi::node_element || epub::local_name(li.name()) != "li") continue;
    pugi::xml_node label;
    for (pugi::xml_node child : li.children()) {
      const std::string_view name = epub::local_name(child.name());
      if (child.type() == pugi::node_element && (name == "a" || name == "span")) {
        label = child;
        break;
      }
    }
    const pugi::xml_node sublist = epub::child_named(li, "ol");
    // An anchor without an href is treated like a span: it can head a group with an empty target,
    // but without a sub-list the item is dropped.
    const bool is_link = label && epub::local_name(label.name()) == "a" && label.attribute("href");
    std::string target = is_link ? epub::resolve_href(base, label.attribute("href").value()) : std::string();
    std::string title = label ? epub::text_content(label) : std::string();
    if (sublist) {
      entries.push_back(group(make_entry(TocEntry::Kind::section, std::move(target), std::move(title)),
                              nav_list(sublist, base, depth + 1)));
    } else if (is_link) {
      entries.push_back(make_entry(TocEntry::Kind::link, std::move(target), std::move(title)));
    }
  }
  return entries;
}

std::vector<TocEntry> ncx_points(pugi::xml_node parent, const std::string& base, int depth) {
  std::vector<TocEntry> entries;
  if (depth > kMaxDepth) return entries;
  for (pugi::xml_node point : parent.children()) {
    if (point.type() != pugi::node_element || epub::local_name(point.name()) != "navPoint") continue;
    std::string title = epub::text_content(epub::child_named(epub::child_named(point, "navLabel"), "text"));
    const pugi::xml_node content = epub::child_named(point, "content");
    std::string target = content ? epub::resolve_href(base, content.attribute("src").value()) : std::string();
    // The recursion takes the point itself as parent; its navLabel and content children are passed
    // over by the navPoint test.
    std::vector<TocEntry> children = ncx_points(point, base, depth + 1);
    // Points at the depth cap also get here with no children, and so become plain links.
    if (children.empty()) {
      entries.push_back(make_entry(TocEntry::Kind::link, std::move(target), std::move(title)));
    } else {
      entries.push_back(group(make_entry(TocEntry::Kind::section, std::move(target), std::move(title)),
                              std::move(children)));
    }
  }
  return entries;
}

}  // namespace

void EpubBook::_read_toc() {
  // Turns a null item, an absent file, an EpubError while reading and malformed XML alike into
  // false, so the constructor goes on without a table of contents.
  const auto readable = [&](const EpubItem* item, pugi::xml_document& doc) {
    if (!item || !has_content(*item)) return false;
    try {
      return load(doc, read(*item));
    } catch (const EpubError&) {
      return false;
    }
  };

  // Searches by property rather than by ItemKind::navigation, which kind_of gives only to the HTML
  // media types.
  const auto nav = std::find_if(items_.begin(), items_.end(), [](const EpubItem& item) {
    return std::find(item.properties.begin(), item.properties.end(), "nav") != item.properties.end();
  });
  pugi::xml_document doc;
  if (nav != items_.end() && readable(&*nav, doc)) {
    const pugi::xml_node toc_nav = find_toc_nav(doc.document_element());
    if (const pugi::xml_node ol = epub::child_named(toc_nav, "ol")) toc_ = nav_list(ol, nav->file_name, 0);
    // A missing toc nav or a list without usable entries falls through to the NCX.
    if (!toc_.empty()) return;
  }

  // Needs toc_id_ and items_, so _read_package must have run first. The spine's choice comes
  // before the search by media type.
  const EpubItem* ncx = item_by_id(toc_id_);
  if (!ncx) {
    const auto found = std::find_if(items_.begin(), items_.end(), [](const EpubItem& item) {
      return item.media_type == "application/x-dtbncx+xml";
    });
    if (found != items_.end()) ncx = &*found;
  }
  if (readable(ncx, doc)) {
    toc_ = ncx_points(epub::child_named(doc.document_element(), "navMap"), ncx->file_name, 0);
  }
}

}  // namespace owlore
