// EpubBook: an EPUB publication opened for reading, over libzip and pugixml.
//
// Opening reads the container, the package document (metadata, manifest,
// spine) and the table of contents; item contents are read on request.
// Every failure throws EpubError. One thread at a time; the object owns the
// open archive, and nothing it returns refers into it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/metadata/epub_error.h"
#include "core/metadata/html.h"
#include "core/metadata/zip_archive.h"

namespace owlore {

enum class ItemKind {
  document,    // an XHTML (or HTML) content document
  image,       // any image/* media type
  cover,       // an image the manifest marks with the cover-image property
  navigation,  // the EPUB 3 navigation document
  other,
};

struct EpubItem {
  std::string id;
  std::string file_name;  // the percent-decoded href, relative to the package document
  std::string media_type;
  std::vector<std::string> properties;
  ItemKind kind = ItemKind::other;
};

// One element of the package metadata. value is absent when the element
// holds no text at all (an OPF meta element of EPUB 2, say); attributes is
// absent when the element has none.
struct MetadataEntry {
  std::optional<std::string> value;
  std::optional<std::map<std::string, std::string, std::less<>>> attributes;
};

// The metadata grouped by namespace and, within that, by local element name,
// both in the order of first appearance; entries in document order.
struct MetadataElement {
  std::string name;
  std::vector<MetadataEntry> entries;
};
struct MetadataNamespace {
  std::string uri;
  std::vector<MetadataElement> elements;
};

struct SpineEntry {
  std::string idref;
  bool linear = true;
};

// A table of contents entry: a link, a section (a heading whose target may
// be empty) or a sequence of entries. A sequence whose first member is a
// section is a group: the section, then a sequence of its children.
struct TocEntry {
  enum class Kind { link, section, sequence };
  Kind kind = Kind::sequence;
  std::string target;  // relative to the package document, "#fragment" kept
  std::string title;   // as the navigation document gives it, untrimmed
  std::vector<TocEntry> members;
};

inline constexpr std::string_view kDublinCoreNamespace = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kOpfNamespace = "http://www.idpf.org/2007/opf";

class EpubBook {
 public:
  explicit EpubBook(const std::filesystem::path& path);

  // Entries of one Dublin Core element ("title", "creator"), in document order.
  std::vector<MetadataEntry> dublin_core(std::string_view name) const;
  const std::vector<MetadataNamespace>& metadata() const { return metadata_; }

  // All manifest items, in manifest order.
  const std::vector<EpubItem>& items() const { return items_; }
  const EpubItem* item_by_id(std::string_view id) const;
  std::vector<const EpubItem*> items_of_kind(ItemKind kind) const;

  const std::vector<SpineEntry>& spine() const { return spine_; }
  // The spine's page-progression-direction: "ltr", "rtl", or "" when unset.
  const std::string& page_progression_direction() const { return page_progression_direction_; }
  const std::vector<TocEntry>& toc() const { return toc_; }

  // The name of the item's file in the container; two items that name the
  // same file have the same entry name.
  std::string entry_name(const EpubItem& item) const { return _entry_name(item); }
  // Whether the item's file is present in the container at all.
  bool has_content(const EpubItem& item) const;
  // The item's bytes as stored (decompressed).
  std::string read(const EpubItem& item) const;
  // The first bytes of the item, at most max_bytes.
  std::string read_start(const EpubItem& item, std::size_t max_bytes) const;
  // The item's size as the container's directory records it; absent when
  // its file is not in the container.
  std::optional<std::uint64_t> recorded_size(const EpubItem& item) const;
  // The markup inside the body element of a content document, for the HTML
  // parser, with its long plain text runs set aside (see HtmlMarkup). A
  // document that is not well-formed XML is cut at its body tags as text
  // instead.
  HtmlMarkup body_content(const EpubItem& item) const;

  // What body_content makes of a content document's bytes. Uses nothing of
  // a book: any thread.
  static HtmlMarkup body_markup(const std::string& content);

 private:
  std::string _entry_name(const EpubItem& item) const;
  void _read_package(const std::string& opf_path);
  void _read_toc();

  ZipArchive zip_;
  std::string package_dir_;  // "" or ending in "/"
  std::vector<MetadataNamespace> metadata_;
  std::vector<EpubItem> items_;
  std::unordered_map<std::string, std::size_t> index_by_id_;
  std::vector<SpineEntry> spine_;
  std::string toc_id_;  // the spine's toc attribute (the NCX)
  std::string page_progression_direction_;
  std::vector<TocEntry> toc_;
};

}  // namespace owlore
