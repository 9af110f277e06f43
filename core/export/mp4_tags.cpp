/*
 * Opens an existing MPEG-4 file, replaces its title, artist, album and cover items in memory and
 * writes them back with one save. Both failures leave by exception.
 */
#include "core/export/mp4_tags.h"

#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/tstring.h>
#include <taglib/tstringlist.h>

#include <stdexcept>

namespace owlore {

namespace {

// Without the UTF8 argument TagLib would read the bytes as Latin-1 and garble accented or
// non-Latin names.
TagLib::MP4::Item text_item(const std::string& value) {
  return TagLib::MP4::Item(TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
}

}  // namespace

void write_mp4_tags(const std::filesystem::path& path, const std::string& title, const std::string& author,
                    const std::optional<std::string>& cover_jpeg) {
  TagLib::MP4::File file(path.c_str());
  // The tag belongs to file and must not be used after it.
  TagLib::MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
  if (!tag) throw std::runtime_error("not an MPEG-4 file: " + path.string());
  // TagLib renders item names as Latin-1, so "\251" becomes the single byte
  // 0xA9 that iTunes-style names begin with.
  tag->setItem("\251nam", text_item(title));
  tag->setItem("\251ART", text_item(author));
  tag->setItem("\251alb", text_item(title));
  // With no new image the item is not touched, so a cover already in the file stays.
  if (cover_jpeg && !cover_jpeg->empty()) {
    TagLib::MP4::CoverArtList covers;
    covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG,
                                        TagLib::ByteVector(cover_jpeg->data(),
                                                           static_cast<unsigned int>(cover_jpeg->size()))));
    tag->setItem("covr", TagLib::MP4::Item(covers));
  }
  if (!file.save()) throw std::runtime_error("cannot save the tags of " + path.string());
}

}  // namespace owlore
