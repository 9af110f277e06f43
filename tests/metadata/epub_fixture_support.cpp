/*
 * Builds EPUB archives for the tests, in memory first and on disk last. A test loads a fixture
 * directory into a list of entries, may replace, append or drop some, and has the list zipped to a
 * path. Other helpers draw images, fetch cover bytes and patch raw bytes of a finished file.
 * Failures to read, write or encode are thrown, so a test stops there and not at a puzzling result
 * later.
 */
#include "tests/metadata/epub_fixture.h"

#include "core/image/svg_raster.h"

#include <vips/vips.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>

namespace owlore::test {

namespace fs = std::filesystem;

ZipEntries load_fixture(std::string_view name) {
  const fs::path root = fs::path(OWLORE_TEST_DATA) / "epub" / name;
  ZipEntries entries;
  // A missing directory already throws here; the check after the loop catches one that holds no
  // regular file.
  for (const fs::directory_entry& file : fs::recursive_directory_iterator(root)) {
    if (!file.is_regular_file()) continue;
    entries.emplace_back(fs::relative(file.path(), root).generic_string(), read_bytes(file.path()));
  }
  if (entries.empty()) throw std::runtime_error("no fixture named " + std::string(name));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    // Directory iteration has no fixed order, so sorting makes the zip repeatable. If just one of
    // the two is "mimetype", that one goes first.
    if ((a.first == "mimetype") != (b.first == "mimetype")) return a.first == "mimetype";
    return a.first < b.first;
  });
  return entries;
}

// A replaced entry keeps its place in the list, so new "mimetype" bytes still come first in the
// zip.
void set_entry(ZipEntries& entries, std::string_view name, std::string bytes) {
  for (auto& entry : entries) {
    if (entry.first == name) {
      entry.second = std::move(bytes);
      return;
    }
  }
  entries.emplace_back(std::string(name), std::move(bytes));
}

void remove_entry(ZipEntries& entries, std::string_view name) {
  std::erase_if(entries, [&](const auto& entry) { return entry.first == name; });
}

// libzip reads the buffers only in zip_close, so entries must stay unchanged until then. A name
// listed twice makes zip_file_add fail, and the function throws.
void write_zip(const fs::path& path, const ZipEntries& entries, const std::vector<std::string>& stored) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, bytes] : entries) {
    // The source only borrows the bytes; they outlive zip_close below.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // The archive owns a source only once zip_file_add succeeds; until then it must be freed
      // here.
      zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add " + name);
    }
    const bool store = name == "mimetype" || std::find(stored.begin(), stored.end(), name) != stored.end();
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(archive) != 0) {
    // The message belongs to the archive, so it is copied before zip_discard frees it.
    const std::string message = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("cannot write " + path.string() + ": " + message);
  }
}

std::string make_image(int width, int height, const char* format) {
  static std::once_flag once;
  // If the start fails, the exception leaves the flag unset and the next call tries again.
  std::call_once(once, [] {
    if (VIPS_INIT("owlore-tests") != 0) throw std::runtime_error("libvips does not start");
  });
  VipsImage* image = nullptr;
  if (vips_black(&image, width, height, "bands", 3, nullptr) != 0) throw std::runtime_error("vips_black failed");
  void* buffer = nullptr;
  std::size_t length = 0;
  const int status = vips_image_write_to_buffer(image, format, &buffer, &length, nullptr);
  // Released before the status check, so a failed encoding does not leak the image.
  g_object_unref(image);
  if (status != 0) throw std::runtime_error(std::string("cannot encode ") + format + ": " + vips_error_buffer());
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("owlore-metadata-" + std::to_string(random()));
    // False means that the name is taken, and another number is tried; other errors throw.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::vector<std::string> stored_covers(const fs::path& book, const std::vector<CoverCandidate>& covers) {
  std::vector<std::string> bytes;
  // An unreadable cover still adds an empty string, so results line up with covers by index.
  for (const CoverCandidate& cover : covers) bytes.push_back(read_cover_candidate(book, cover).value_or(""));
  return bytes;
}

std::vector<std::string> cover_pictures(const fs::path& book, const std::vector<CoverCandidate>& covers) {
  std::vector<std::string> pictures;
  for (std::string& stored : stored_covers(book, covers)) pictures.push_back(cover_picture(std::move(stored)).value_or(""));
  return pictures;
}

// Overwrites four bytes in place, lowest first: 0x01020304 becomes 04 03 02 01. The string must
// already reach at + 4, as the index is not checked.
void set_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

}  // namespace owlore::test
