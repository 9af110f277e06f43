// MetadataParser::get_candidate_images: ranking a publication's images as
// cover candidates.
#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/image/image_header.h"
#include "core/metadata/epub_reader.h"
#include "core/metadata/metadata_parser.h"
#include "core/metadata/zip_archive.h"
#include "core/base/text.h"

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

// Enough for the headers of nearly every picture.
constexpr std::size_t kHeaderBytes = 64 << 10;

// A picture's size from the start of its file (all of it when the header
// reaches further, as a JPEG's may behind large metadata); absent when it
// cannot be read or measured.
template <class ReadStart, class ReadAll>
std::optional<ImageSize> size_from_start(std::uint64_t length, const ReadStart& read_start, const ReadAll& read_all) {
  try {
    std::optional<ImageSize> size = image_size(read_start(kHeaderBytes));
    if (!size && length > kHeaderBytes) size = image_size(read_all());
    return size;
  } catch (const EpubError&) {
    return std::nullopt;
  }
}

// Looks at every file at most once, however many stages or manifest items
// name it: thousands of items may name one large image.
class Measurer {
 public:
  explicit Measurer(const EpubBook& book) : book_(book) {}

  // The size the container records for the item's file, when it is there.
  std::optional<std::uint64_t> length(const EpubItem& item) { return _slot(item).length; }

  // The picture's size, as size_from_start measures it.
  std::optional<ImageSize> size(const EpubItem& item) {
    Slot& slot = _slot(item);
    if (!slot.measured) {
      slot.measured = true;
      if (slot.length) {
        slot.size = size_from_start(
            *slot.length, [&](std::size_t bytes) { return book_.read_start(item, bytes); },
            [&] { return book_.read(item); });
      }
    }
    return slot.size;
  }

 private:
  struct Slot {
    std::optional<std::uint64_t> length;
    bool measured = false;
    std::optional<ImageSize> size;
  };

  Slot& _slot(const EpubItem& item) {
    const auto [it, inserted] = slots_.try_emplace(book_.entry_name(item));
    if (inserted) it->second.length = book_.recorded_size(item);
    return it->second;
  }

  const EpubBook& book_;
  std::unordered_map<std::string, Slot> slots_;
};

struct Candidate {
  int rank;
  CoverCandidate cover;
};

}  // namespace

std::vector<CoverCandidate> MetadataParser::get_candidate_images(const EpubBook& book) {
  Measurer measurer(book);
  std::vector<Candidate> candidates;
  const auto add = [&](int rank, const EpubItem& item, std::uint64_t length) {
    candidates.push_back({rank, {book.entry_name(item), length}});
  };

  for (const EpubItem* item : book.items_of_kind(ItemKind::cover)) {
    if (const auto length = measurer.length(*item)) add(kRankDeclaredCover, *item, *length);
  }

  const std::optional<std::string> cover_id = metadata_cover_id(book);
  if (cover_id && !cover_id->empty()) {
    if (const EpubItem* item = book.item_by_id(*cover_id)) {
      if (const auto length = measurer.length(*item)) add(kRankMetadataCover, *item, *length);
    }
  }

  for (const EpubItem& item : book.items()) {
    const std::string name = to_lower(item.file_name);
    if (item.kind != ItemKind::image && !has_image_extension(name)) continue;
    const auto length = measurer.length(item);
    const std::optional<ImageSize> size = measurer.size(item);
    if (!length || !size || std::min(size->width, size->height) < kMinShorterSide) continue;
    add(has_cover_keyword(name) ? kRankCoverNamed : kRankOtherImage, item, *length);
  }

  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });

  // Repeats are recognised by length alone; the same item found by two
  // stages has the same length.
  std::vector<CoverCandidate> result;
  std::unordered_set<std::uint64_t> lengths;
  for (Candidate& candidate : candidates) {
    if (!lengths.insert(candidate.cover.length).second) continue;
    result.push_back(std::move(candidate.cover));
  }
  return result;
}

std::optional<std::string> read_cover_candidate(const std::filesystem::path& book, const CoverCandidate& candidate) {
  try {
    return ZipArchive(book).read(candidate.entry);
  } catch (const EpubError&) {
    return std::nullopt;
  }
}

std::optional<ImageSize> measure_cover_candidate(const std::filesystem::path& book, const CoverCandidate& candidate) {
  try {
    const ZipArchive archive(book);
    return size_from_start(
        candidate.length, [&](std::size_t bytes) { return archive.read_start(candidate.entry, bytes); },
        [&] { return archive.read(candidate.entry); });
  } catch (const EpubError&) {
    return std::nullopt;
  }
}

}  // namespace owlore
