// Read-only access to the entries of a zip file (the EPUB container), over libzip.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct zip;

namespace owlore {

// Owns the open archive. Not safe for concurrent use; one thread at a time.
// Every failure throws EpubError with a message that names the file or entry.
class ZipArchive {
 public:
  explicit ZipArchive(const std::filesystem::path& path);

  bool contains(std::string_view name) const;

  // The whole decompressed content of the entry; its checksum is verified.
  std::string read(std::string_view name) const;

 private:
  struct Closer {
    void operator()(zip* archive) const;
  };
  std::unique_ptr<zip, Closer> archive_;
};

}  // namespace owlore
