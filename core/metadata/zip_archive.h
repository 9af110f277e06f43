// Read-only access to the entries of a zip file (the EPUB container), over libzip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct zip;
struct zip_file;
struct zip_stat;
struct libdeflate_decompressor;

namespace owlore {

// Owns the open archive. Not safe for concurrent use; one thread at a time.
// Every failure throws EpubError with a message that names the file or entry.
class ZipArchive {
 public:
  explicit ZipArchive(const std::filesystem::path& path);

  bool contains(std::string_view name) const;

  // The whole decompressed content of the entry; its checksum is verified.
  // An entry that inflates past kMaxMemberBytes, or past what is left of
  // kMaxBookBytes for all reads of this archive, throws EpubError.
  std::string read(std::string_view name) const;

  // The first bytes of the entry, at most max_bytes of them; its checksum
  // is not verified. Throws as read() does when the entry cannot be read.
  std::string read_start(std::string_view name, std::size_t max_bytes) const;

  // The entry's size as the archive's directory records it, without reading
  // it; absent when there is no such entry.
  std::optional<std::uint64_t> recorded_size(std::string_view name) const;

 private:
  struct Closer {
    void operator()(zip* archive) const;
    void operator()(libdeflate_decompressor* decompressor) const;
  };
  std::optional<std::string> _inflate_whole(const zip_stat& stat) const;
  // What one member may still inflate to: the member limit, or what is left
  // of the book's.
  std::uint64_t _allowed() const;
  template <class Fail>
  std::string _inflate(zip_file* file, const std::string& entry, std::uint64_t claimed, const Fail& fail) const;

  std::unique_ptr<zip, Closer> archive_;
  mutable std::unique_ptr<libdeflate_decompressor, Closer> decompressor_;  // made at the first use
  mutable std::uint64_t inflated_ = 0;  // bytes all reads so far have yielded
};

}  // namespace owlore
