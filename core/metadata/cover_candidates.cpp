// MetadataParser::get_candidate_images: ranking a publication's images as
// cover candidates.
#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/image/svg_raster.h"
#include "core/metadata/epub_reader.h"
#include "core/metadata/image_header.h"
#include "core/metadata/metadata_parser.h"
#include "core/metadata/text.h"

namespace owlore {

namespace {

constexpr int kRankDeclaredCover = 1;
constexpr int kRankMetadataCover = 2;
constexpr int kRankCoverNamed = 3;
constexpr int kRankOtherImage = 50;
constexpr int kMinShorterSide = 150;

constexpr std::array<std::string_view, 5> kImageExtensions = {".jpg", ".jpeg", ".png", ".webp", ".gif"};
constexpr std::array<std::string_view, 3> kCoverKeywords = {"cover", "jacket", "表紙"};

bool has_image_extension(std::string_view lower_name) {
  return std::any_of(kImageExtensions.begin(), kImageExtensions.end(),
                     [&](std::string_view ext) { return lower_name.ends_with(ext); });
}

bool has_cover_keyword(std::string_view lower_name) {
  return std::any_of(kCoverKeywords.begin(), kCoverKeywords.end(),
                     [&](std::string_view word) { return lower_name.find(word) != std::string_view::npos; });
}

// The cover id from the metadata: the last entry that speaks of a cover
// decides, even when it leaves the id absent.
std::optional<std::string> metadata_cover_id(const EpubBook& book) {
  std::optional<std::string> cover_id;
  for (const MetadataNamespace& ns : book.metadata()) {
    for (const MetadataElement& element : ns.elements) {
      for (const MetadataEntry& entry : element.entries) {
        if (entry.attributes) {
          const auto name = entry.attributes->find("name");
          if (to_lower(name == entry.attributes->end() ? "" : name->second) != "cover") continue;
          const auto content = entry.attributes->find("content");
          cover_id = content == entry.attributes->end() ? std::nullopt : std::optional(content->second);
        } else if (to_lower(element.name) == "cover") {
          cover_id = entry.value;
        }
      }
    }
  }
  return cover_id;
}

// Reads every file at most once, however many stages or manifest items
// look at it: thousands of items may name one large image.
class ContentCache {
 public:
  explicit ContentCache(const EpubBook& book) : book_(book) {}

  // The item's bytes, or nullptr when they cannot be read. An SVG is
  // handed out as the JPEG drawn from it, since every user of a cover wants
  // a picture; one that cannot be drawn stays as it is stored.
  std::string* get(const EpubItem& item) {
    Slot& slot = contents_[book_.entry_name(item)];
    if (!slot.tried) {
      slot.tried = true;
      try {
        slot.bytes = book_.read(item);
      } catch (const EpubError&) {
        slot.bytes.reset();
      }
      if (slot.bytes && is_svg(*slot.bytes)) {
        if (std::optional<std::string> raster = rasterise_svg(*slot.bytes)) {
          slot.bytes = std::move(raster);
        } else {
          slot.undrawable_svg = true;
        }
      }
    }
    return slot.bytes ? &*slot.bytes : nullptr;
  }

  // Whether the item is an SVG that could not be drawn: no picture to
  // measure, as an image that cannot be opened.
  bool undrawable_svg(const EpubItem& item) { return contents_[book_.entry_name(item)].undrawable_svg; }

 private:
  struct Slot {
    bool tried = false;
    bool undrawable_svg = false;
    std::optional<std::string> bytes;
  };

  const EpubBook& book_;
  // Node-based, so that pointers to the bytes stay valid as it grows.
  std::unordered_map<std::string, Slot> contents_;
};

struct Candidate {
  int rank;
  std::string* bytes;
  std::size_t length;  // taken when added: the bytes may be moved out later
};

}  // namespace

std::vector<std::string> MetadataParser::get_candidate_images(const EpubBook& book) {
  ContentCache cache(book);
  std::vector<Candidate> candidates;

  for (const EpubItem* item : book.items_of_kind(ItemKind::cover)) {
    if (std::string* bytes = cache.get(*item)) candidates.push_back({kRankDeclaredCover, bytes, bytes->size()});
  }

  const std::optional<std::string> cover_id = metadata_cover_id(book);
  if (cover_id && !cover_id->empty()) {
    if (const EpubItem* item = book.item_by_id(*cover_id)) {
      if (std::string* bytes = cache.get(*item)) candidates.push_back({kRankMetadataCover, bytes, bytes->size()});
    }
  }

  for (const EpubItem& item : book.items()) {
    const std::string name = to_lower(item.file_name);
    if (item.kind != ItemKind::image && !has_image_extension(name)) continue;
    std::string* bytes = cache.get(item);
    if (!bytes || cache.undrawable_svg(item)) continue;
    const std::optional<ImageSize> size = image_size(*bytes);
    if (!size || std::min(size->width, size->height) < kMinShorterSide) continue;
    candidates.push_back({has_cover_keyword(name) ? kRankCoverNamed : kRankOtherImage, bytes, bytes->size()});
  }

  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });

  // Repeats are recognised by length alone. The same item found by two
  // stages has the same length, so each item's bytes are handed out at most
  // once and can be moved.
  std::vector<std::string> result;
  std::unordered_set<std::size_t> lengths;
  for (const Candidate& candidate : candidates) {
    if (!lengths.insert(candidate.length).second) continue;
    result.push_back(std::move(*candidate.bytes));
  }
  return result;
}

}  // namespace owlore
