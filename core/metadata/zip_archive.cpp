#include "core/metadata/zip_archive.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>

#include "core/metadata/epub_error.h"
#include "core/metadata/reader_limits.h"

namespace owlore {

namespace {

std::string error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

}  // namespace

void ZipArchive::Closer::operator()(zip* archive) const { zip_discard(archive); }

void ZipArchive::Closer::operator()(libdeflate_decompressor* decompressor) const {
  libdeflate_free_decompressor(decompressor);
}

ZipArchive::ZipArchive(const std::filesystem::path& path) {
  int code = 0;
  zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    throw EpubError("cannot open " + path.filename().string() + " as a zip archive: " + error_text(&error),
                    code == ZIP_ER_NOZIP ? EpubError::Kind::not_an_archive : EpubError::Kind::damaged);
  }
  archive_.reset(archive);
}

bool ZipArchive::contains(std::string_view name) const {
  return zip_name_locate(archive_.get(), std::string(name).c_str(), 0) >= 0;
}

std::uint64_t ZipArchive::_allowed() const {
  return std::min<std::uint64_t>(kMaxMemberBytes, kMaxBookBytes - std::min(kMaxBookBytes, inflated_));
}

template <class Fail>
std::string ZipArchive::_inflate(zip_file_t* file, const std::string& entry, std::uint64_t claimed,
                                 const Fail& fail) const {
  // The sizes in the directory are only claims: a damaged or hostile archive
  // may claim gigabytes and hold a few bytes, or the other way round. The
  // buffer is filled with what decompression yields, and the limits count
  // that. Room for the claim, within the limits, is only reserved: no page
  // of it is touched before decompression fills it, and a true claim (and
  // one byte more, to see the end) spares growing and copying the buffer.
  constexpr std::size_t kChunk = 64 << 10;
  std::string content;
  const std::uint64_t allowed = _allowed();
  content.reserve(static_cast<std::size_t>(std::min(claimed, allowed)) + 1);
  for (;;) {
    const std::size_t filled = content.size();
    const std::size_t room = content.capacity() - filled;
    content.resize(filled + (room == 0 ? kChunk : std::min(kChunk, room)));  // past the claim it grows
    const zip_int64_t n = zip_fread(file, content.data() + filled, content.size() - filled);
    if (n < 0) fail();
    content.resize(filled + static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)));
    if (n == 0) break;
    if (content.size() > allowed) {
      zip_fclose(file);
      throw EpubError(content.size() > kMaxMemberBytes
                          ? "'" + entry + "' inflates to more than " + std::to_string(kMaxMemberBytes >> 20) + " MiB"
                          : "the book inflates to more than " + std::to_string(kMaxBookBytes >> 20) + " MiB");
    }
  }
  inflated_ += content.size();
  // A claim far above the truth would hold memory for nothing.
  if (content.capacity() - content.size() > kChunk) content.shrink_to_fit();
  return content;
}

// A deflated entry whose directory gives its sizes and checksum is inflated
// in one go by libdeflate, which is two to three times as fast as zlib's
// streaming, and what comes out must match the claims in size and checksum.
// Anything else, or any doubt, and nothing: the entry is then read the
// streaming way, which finds and words what is wrong.
std::optional<std::string> ZipArchive::_inflate_whole(const zip_stat_t& stat) const {
  constexpr zip_uint64_t kNeeded = ZIP_STAT_INDEX | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                   ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if ((stat.valid & kNeeded) != kNeeded || stat.comp_method != ZIP_CM_DEFLATE ||
      stat.encryption_method != ZIP_EM_NONE) {
    return std::nullopt;
  }
  const std::uint64_t allowed = _allowed();
  if (stat.size > allowed || stat.comp_size > kMaxMemberBytes) return std::nullopt;
  zip_file_t* raw = zip_fopen_index(archive_.get(), stat.index, ZIP_FL_COMPRESSED);
  if (!raw) return std::nullopt;
  std::string compressed(static_cast<std::size_t>(stat.comp_size), '\0');
  std::size_t filled = 0;
  while (filled < compressed.size()) {
    const zip_int64_t n = zip_fread(raw, compressed.data() + filled, compressed.size() - filled);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  zip_fclose(raw);
  if (filled != compressed.size()) return std::nullopt;
  if (!decompressor_) decompressor_.reset(libdeflate_alloc_decompressor());
  if (!decompressor_) return std::nullopt;
  std::string content(static_cast<std::size_t>(stat.size), '\0');
  std::size_t inflated = 0;
  if (libdeflate_deflate_decompress(decompressor_.get(), compressed.data(), compressed.size(), content.data(),
                                    content.size(), &inflated) != LIBDEFLATE_SUCCESS ||
      inflated != content.size() || libdeflate_crc32(0, content.data(), content.size()) != stat.crc) {
    return std::nullopt;
  }
  inflated_ += content.size();
  return content;
}

std::string ZipArchive::read(std::string_view name) const {
  const std::string entry(name);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive_.get(), entry.c_str(), 0, &stat) != 0) {
    throw EpubError("there is no item named '" + entry + "' in the archive");
  }
  if (std::optional<std::string> whole = _inflate_whole(stat)) return std::move(*whole);
  zip_file_t* file = zip_fopen_index(archive_.get(), stat.index, 0);
  if (!file) {
    throw EpubError("cannot read '" + entry + "': " + zip_strerror(archive_.get()));
  }
  const auto fail = [&] {
    std::string message = "cannot read '" + entry + "': " + zip_file_strerror(file);
    zip_fclose(file);
    throw EpubError(message);
  };
  std::string content = _inflate(file, entry, stat.valid & ZIP_STAT_SIZE ? stat.size : 0, fail);
  // zip_fclose reports a checksum mismatch that the reads could not see yet.
  const int status = zip_fclose(file);
  if (status != 0) {
    zip_error_t error;
    zip_error_init_with_code(&error, status);
    throw EpubError("cannot read '" + entry + "': " + error_text(&error));
  }
  return content;
}

std::string ZipArchive::read_start(std::string_view name, std::size_t max_bytes) const {
  const std::string entry(name);
  zip_file_t* file = zip_fopen(archive_.get(), entry.c_str(), 0);
  if (!file) throw EpubError("cannot read '" + entry + "': " + zip_strerror(archive_.get()));
  std::string content(std::min<std::size_t>(max_bytes, kMaxMemberBytes), '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    const zip_int64_t n = zip_fread(file, content.data() + filled, content.size() - filled);
    if (n < 0) {
      std::string message = "cannot read '" + entry + "': " + zip_file_strerror(file);
      zip_fclose(file);
      throw EpubError(message);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  zip_fclose(file);
  content.resize(filled);
  return content;
}

std::optional<std::uint64_t> ZipArchive::recorded_size(std::string_view name) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive_.get(), std::string(name).c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    return std::nullopt;
  }
  return stat.size;
}

}  // namespace owlore
