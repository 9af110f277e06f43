#include "core/metadata/epub_reader.h"

#include <algorithm>
#include <cstring>

#include "core/metadata/epub_paths.h"
#include "core/base/text.h"

namespace owlore {

namespace {

constexpr std::string_view kContainerPath = "META-INF/container.xml";

pugi::xml_document parse_xml(const std::string& content, const std::string& name) {
  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_buffer(content.data(), content.size());
  if (!result) {
    throw EpubError("malformed XML in '" + name + "': " + result.description() + " at offset " +
                    std::to_string(result.offset));
  }
  return doc;
}

std::vector<std::string> split_tokens(std::string_view s) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t begin = s.find_first_not_of(" \t\r\n\f", pos);
    if (begin == std::string_view::npos) break;
    std::size_t end = s.find_first_of(" \t\r\n\f", begin);
    if (end == std::string_view::npos) end = s.size();
    tokens.emplace_back(s.substr(begin, end - begin));
    pos = end;
  }
  return tokens;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

ItemKind kind_of(std::string_view media_type, const std::vector<std::string>& properties) {
  const auto has = [&](std::string_view p) {
    return std::find(properties.begin(), properties.end(), p) != properties.end();
  };
  const std::string type = lower_ascii(media_type);
  if (type == "application/xhtml+xml" || type == "text/html") {
    return has("nav") ? ItemKind::navigation : ItemKind::document;
  }
  if (type.starts_with("image/")) return has("cover-image") ? ItemKind::cover : ItemKind::image;
  return ItemKind::other;
}

MetadataEntry entry_of(pugi::xml_node element) {
  MetadataEntry entry;
  bool has_text = false;
  for (pugi::xml_node n = element.first_child(); n && !has_text; n = n.next_sibling()) {
    has_text = n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata || n.first_child();
  }
  if (has_text) entry.value = epub::text_content(element);
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view name = a.name();
    if (name == "xmlns" || name.starts_with("xmlns:")) continue;
    if (!entry.attributes) entry.attributes.emplace();
    entry.attributes->emplace(name, a.value());
  }
  return entry;
}

// Finds the body element by its tags when the document is not well-formed
// XML, and returns the text between them (or the whole document).
std::string body_by_tags(const std::string& content) {
  const std::string lower = lower_ascii(content);
  std::size_t begin = 0;
  std::size_t end = content.size();
  std::size_t open = lower.find("<body");
  while (open != std::string::npos) {
    const char next = open + 5 < lower.size() ? lower[open + 5] : '>';
    if (next == '>' || next == '/' || std::strchr(" \t\r\n\f", next)) break;
    open = lower.find("<body", open + 5);
  }
  if (open != std::string::npos) {
    const std::size_t close = lower.find('>', open);
    begin = close == std::string::npos ? content.size() : close + 1;
    const std::size_t end_tag = lower.rfind("</body");
    if (end_tag != std::string::npos && end_tag >= begin) end = end_tag;
  }
  return content.substr(begin, end - begin);
}

// The node after n in document order among the descendants of root, or an
// empty node at the end. Iterative, so deep markup cannot exhaust the stack.
pugi::xml_node next_below(pugi::xml_node root, pugi::xml_node n) {
  if (n.first_child()) return n.first_child();
  while (n && n != root && !n.next_sibling()) n = n.parent();
  if (!n || n == root) return {};
  return n.next_sibling();
}

// A CDATA section is text like any other, but by HTML rules it would be a
// comment; it is handed over as escaped text instead.
void cdata_to_text(pugi::xml_node body) {
  std::vector<pugi::xml_node> sections;
  for (pugi::xml_node n = body.first_child(); n;) {
    if (n.type() == pugi::node_cdata) sections.push_back(n);
    n = next_below(body, n);
  }
  for (pugi::xml_node section : sections) {
    std::string escaped;
    for (const char* c = section.value(); *c; ++c) {
      if (*c == '&') {
        escaped += "&amp;";
      } else if (*c == '<') {
        escaped += "&lt;";
      } else {
        escaped += *c;
      }
    }
    section.parent().insert_child_before(pugi::node_pcdata, section).set_value(escaped.c_str());
    section.parent().remove_child(section);
  }
}

struct SetAside {
  pugi::xml_node node;
  std::string prefix;  // kept in the markup before the placeholder
  std::size_t index;
};

// Runs shorter than this stay in the markup: a placeholder would save little.
constexpr std::size_t kMinRunLength = 24;

// Replaces the long text runs below body by placeholders, collecting them.
std::vector<SetAside> set_runs_aside(pugi::xml_node body, HtmlMarkup& markup) {
  std::vector<SetAside> set_aside;
  std::string placeholder;
  for (pugi::xml_node n = body.first_child(); n;) {
    if (n.type() == pugi::node_pcdata) {
      std::string_view text = n.value();
      // Leading whitespace stays in the markup: the parser treats it apart
      // from other characters in places (after <pre>, in a column group), and
      // a run that starts with anything else is handled as one throughout.
      const std::size_t leading = std::min(text.find_first_not_of(" \t\n\f\r"), text.size());
      const std::string_view prefix = text.substr(0, leading);
      text.remove_prefix(leading);
      if (text.size() >= kMinRunLength && is_tokenizer_transparent(text)) {
        const std::size_t index = markup.spans.size();
        markup.spans.emplace_back(markup.runs.size(), text.size());
        markup.runs += text;
        placeholder.assign(prefix);
        append_run_placeholder(placeholder, index);
        set_aside.push_back({n, std::string(prefix), index});
        n.set_value(placeholder.c_str());
      }
    }
    n = next_below(body, n);
  }
  return set_aside;
}

std::size_t count_markers(std::string_view markup) {
  std::size_t count = 0;
  for (std::size_t pos = markup.find(kRunMarker); pos != std::string_view::npos;
       pos = markup.find(kRunMarker, pos + kRunMarker.size())) {
    ++count;
  }
  return count;
}

// The namespace declarations in force at an element, innermost first, read
// once: asking each child of the metadata for its namespace by walking up
// would scan the metadata element's attributes once per child.
class NamespaceScope {
 public:
  explicit NamespaceScope(pugi::xml_node element) {
    for (pugi::xml_node n = element; n && n.type() == pugi::node_element; n = n.parent()) {
      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = a.name();
        if (name == "xmlns" || name.starts_with("xmlns:")) declared_.emplace(name, a.value());
      }
    }
  }

  // The namespace of a child of the element: its own declaration, else the
  // one in force at the element; as epub::namespace_uri answers.
  std::string_view uri_of(pugi::xml_node child) const {
    const std::string attribute = epub::namespace_declaration(child.name());
    if (attribute.empty()) return epub::kXmlNamespace;
    if (const pugi::xml_attribute own = child.attribute(attribute.c_str())) return own.value();
    const auto it = declared_.find(attribute);
    return it == declared_.end() ? std::string_view() : it->second;
  }

 private:
  std::unordered_map<std::string_view, std::string_view> declared_;
};

// The metadata grouped by namespace and local name, as EpubBook::metadata() gives it.
std::vector<MetadataNamespace> read_metadata(pugi::xml_node metadata) {
  std::vector<MetadataNamespace> grouped;
  // Groups are found through indexes: an OPF may hold tens of thousands of
  // distinct names, and a search of the groups per element is quadratic.
  const NamespaceScope scope(metadata);
  std::unordered_map<std::string_view, std::size_t> namespace_index;
  std::vector<std::unordered_map<std::string_view, std::size_t>> element_index;
  for (pugi::xml_node element : metadata.children()) {
    if (element.type() != pugi::node_element) continue;
    const std::string_view uri = scope.uri_of(element);
    const std::string_view name = epub::local_name(element.name());
    const auto [ns, new_namespace] = namespace_index.try_emplace(uri, grouped.size());
    if (new_namespace) {
      grouped.push_back(MetadataNamespace{std::string(uri), {}});
      element_index.emplace_back();
    }
    MetadataNamespace& group_list = grouped[ns->second];
    const auto [group, new_group] = element_index[ns->second].try_emplace(name, group_list.elements.size());
    if (new_group) group_list.elements.push_back(MetadataElement{std::string(name), {}});
    group_list.elements[group->second].entries.push_back(entry_of(element));
  }
  return grouped;
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};

}  // namespace

EpubBook::EpubBook(const std::filesystem::path& path) : zip_(path) {
  const std::string container_name(kContainerPath);
  if (!zip_.contains(container_name)) throw EpubError("there is no '" + container_name + "' in the archive");
  const pugi::xml_document container = parse_xml(zip_.read(container_name), container_name);
  std::string opf_path;
  for (pugi::xml_node rootfiles : container.document_element().children()) {
    if (epub::local_name(rootfiles.name()) != "rootfiles") continue;
    for (pugi::xml_node rootfile : rootfiles.children()) {
      if (epub::local_name(rootfile.name()) == "rootfile" && *rootfile.attribute("full-path").value()) {
        opf_path = rootfile.attribute("full-path").value();
        break;
      }
    }
    if (!opf_path.empty()) break;
  }
  if (opf_path.empty()) throw EpubError("'" + container_name + "' names no package document");
  opf_path = epub::normalize_path(opf_path);
  package_dir_ = std::string(epub::directory_of(opf_path));
  _read_package(opf_path);
  _read_toc();
}

void EpubBook::_read_package(const std::string& opf_path) {
  if (!zip_.contains(opf_path)) throw EpubError("there is no package document '" + opf_path + "' in the archive");
  const pugi::xml_document opf = parse_xml(zip_.read(opf_path), opf_path);
  const pugi::xml_node package = opf.document_element();
  if (epub::local_name(package.name()) != "package") {
    throw EpubError("'" + opf_path + "' is not a package document");
  }

  metadata_ = read_metadata(epub::child_named(package, "metadata"));

  for (pugi::xml_node element : epub::child_named(package, "manifest").children()) {
    if (element.type() != pugi::node_element || epub::local_name(element.name()) != "item") continue;
    EpubItem item;
    item.id = element.attribute("id").value();
    item.file_name = epub::percent_decode(element.attribute("href").value());
    item.media_type = element.attribute("media-type").value();
    item.properties = split_tokens(element.attribute("properties").value());
    item.kind = kind_of(item.media_type, item.properties);
    index_by_id_.emplace(item.id, items_.size());  // the first item with an id wins
    items_.push_back(std::move(item));
  }

  const pugi::xml_node spine = epub::child_named(package, "spine");
  toc_id_ = spine.attribute("toc").value();
  page_progression_direction_ = spine.attribute("page-progression-direction").value();
  for (pugi::xml_node element : spine.children()) {
    if (element.type() != pugi::node_element || epub::local_name(element.name()) != "itemref") continue;
    spine_.push_back({element.attribute("idref").value(), std::string_view(element.attribute("linear").value()) != "no"});
  }
}

std::vector<MetadataEntry> EpubBook::dublin_core(std::string_view name) const {
  for (const MetadataNamespace& ns : metadata_) {
    if (ns.uri != kDublinCoreNamespace) continue;
    for (const MetadataElement& element : ns.elements) {
      if (element.name == name) return element.entries;
    }
  }
  return {};
}

const EpubItem* EpubBook::item_by_id(std::string_view id) const {
  const auto it = index_by_id_.find(std::string(id));
  return it == index_by_id_.end() ? nullptr : &items_[it->second];
}

std::vector<const EpubItem*> EpubBook::items_of_kind(ItemKind kind) const {
  std::vector<const EpubItem*> found;
  for (const EpubItem& item : items_) {
    if (item.kind == kind) found.push_back(&item);
  }
  return found;
}

std::string EpubBook::_entry_name(const EpubItem& item) const {
  return epub::normalize_path(package_dir_ + item.file_name);
}

bool EpubBook::has_content(const EpubItem& item) const { return zip_.contains(_entry_name(item)); }

std::string EpubBook::read(const EpubItem& item) const { return zip_.read(_entry_name(item)); }

std::string EpubBook::read_start(const EpubItem& item, std::size_t max_bytes) const {
  return zip_.read_start(_entry_name(item), max_bytes);
}

std::optional<std::uint64_t> EpubBook::recorded_size(const EpubItem& item) const {
  return zip_.recorded_size(_entry_name(item));
}

HtmlMarkup EpubBook::body_content(const EpubItem& item) const { return body_markup(read(item)); }

HtmlMarkup EpubBook::body_markup(const std::string& content) {
  // Entity references are left as they stand so that the HTML parser, which
  // knows the HTML named references, decodes them; the XML parser knows five.
  constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_comments | pugi::parse_eol | pugi::parse_ws_pcdata;
  pugi::xml_document doc;
  if (!doc.load_buffer(content.data(), content.size(), kParseOptions)) return {body_by_tags(content), {}, {}};
  const pugi::xml_node body = epub::child_named(doc.document_element(), "body");
  cdata_to_text(body);
  HtmlMarkup result;
  for (pugi::xml_node element : {doc.document_element(), body}) {
    if (to_lower(element.attribute("dir").value()) == "rtl") result.right_to_left = true;
  }
  std::vector<SetAside> set_aside = set_runs_aside(body, result);

  // Empty elements are written with an end tag: by HTML rules a
  // self-closed <script/> or <div/> would swallow the text after it.
  constexpr unsigned kFormat = pugi::format_raw | pugi::format_no_escapes | pugi::format_no_empty_element_tags;
  const auto serialise = [&] {
    StringWriter writer;
    writer.out.reserve(content.size() > result.runs.size() ? content.size() - result.runs.size() : content.size());
    for (pugi::xml_node child : body.children()) child.print(writer, "", kFormat, pugi::encoding_utf8);
    return std::move(writer.out);
  };
  result.markup = serialise();
  // A marker character of the document's own (in an attribute, say) would
  // be taken for a placeholder: such a document goes to the parser whole.
  if (!result.spans.empty() && count_markers(result.markup) != result.spans.size()) {
    for (SetAside& run : set_aside) {
      const auto [offset, length] = result.spans[run.index];
      run.node.set_value((run.prefix + result.runs.substr(offset, length)).c_str());
    }
    result.runs.clear();
    result.spans.clear();
    result.markup = serialise();
  }
  return result;
}

}  // namespace owlore
