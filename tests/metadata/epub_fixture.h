// Test fixtures for the book reader: EPUB files zipped at test time from the
// small directories under tests/data/epub/, plus images drawn at test time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/metadata/metadata_parser.h"

namespace owlore::test {

// Zip entries in the order they are written: (name in the zip, bytes).
using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Every file below tests/data/epub/<name>/, "mimetype" first, the rest sorted by name.
ZipEntries load_fixture(std::string_view name);

// Replaces the entry of that name, or appends it.
void set_entry(ZipEntries& entries, std::string_view name, std::string bytes);
void remove_entry(ZipEntries& entries, std::string_view name);

// Writes a zip: "mimetype" uncompressed, entries named in stored likewise,
// every other entry deflated.
void write_zip(const std::filesystem::path& path, const ZipEntries& entries,
               const std::vector<std::string>& stored = {});

// A black image of that size, encoded by libvips (".png", ".jpg", ".gif", ".webp").
std::string make_image(int width, int height, const char* format = ".png");

std::string read_bytes(const std::filesystem::path& path);

// The stored bytes of each cover candidate of the book ("" for one that
// cannot be read), and the same as pictures (SVGs drawn; "" for one that
// cannot be drawn).
std::vector<std::string> stored_covers(const std::filesystem::path& book, const std::vector<CoverCandidate>& covers);
std::vector<std::string> cover_pictures(const std::filesystem::path& book, const std::vector<CoverCandidate>& covers);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

// Writes a 32-bit little-endian value (a zip header field) at `at`.
void set_le32(std::string& bytes, std::size_t at, std::uint32_t value);

// A fresh directory, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace owlore::test
