#include "core/metadata/zip_archive.h"

#include <zip.h>

#include <algorithm>

#include "core/metadata/epub_error.h"

namespace owlore {

namespace {

std::string error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

}  // namespace

void ZipArchive::Closer::operator()(zip* archive) const { zip_discard(archive); }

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

std::string ZipArchive::read(std::string_view name) const {
  const std::string entry(name);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive_.get(), entry.c_str(), 0, &stat) != 0) {
    throw EpubError("there is no item named '" + entry + "' in the archive");
  }
  zip_file_t* file = zip_fopen_index(archive_.get(), stat.index, 0);
  if (!file) {
    throw EpubError("cannot read '" + entry + "': " + zip_strerror(archive_.get()));
  }
  const auto fail = [&] {
    std::string message = "cannot read '" + entry + "': " + zip_file_strerror(file);
    zip_fclose(file);
    throw EpubError(message);
  };
  // The size in the directory is only a hint: a damaged archive may claim
  // anything, so the content ends where decompression ends.
  std::string content;
  if (stat.valid & ZIP_STAT_SIZE) content.resize(std::min<zip_uint64_t>(stat.size, 256u << 20));
  std::size_t filled = 0;
  while (filled < content.size()) {
    const zip_int64_t n = zip_fread(file, content.data() + filled, content.size() - filled);
    if (n < 0) fail();
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
  char more[16384];
  for (;;) {
    const zip_int64_t n = zip_fread(file, more, sizeof more);
    if (n < 0) fail();
    if (n == 0) break;
    content.append(more, static_cast<std::size_t>(n));
  }
  // zip_fclose reports a checksum mismatch that the reads could not see yet.
  const int status = zip_fclose(file);
  if (status != 0) {
    zip_error_t error;
    zip_error_init_with_code(&error, status);
    throw EpubError("cannot read '" + entry + "': " + error_text(&error));
  }
  return content;
}

}  // namespace owlore
