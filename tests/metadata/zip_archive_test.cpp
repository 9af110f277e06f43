// Reading members of the container: deflated members are inflated whole
// when the directory's claims hold, and the streaming way otherwise. Either
// way a damaged member is found, and a wrong size claim alone is no damage:
// the checksum vouches for the bytes.
#include "core/metadata/zip_archive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/metadata/epub_error.h"
#include "tests/metadata/epub_fixture.h"

namespace owlore {
namespace {

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

// The offsets of a field in the local header and in the directory entry.
struct Field {
  std::size_t local;
  std::size_t central;
};
constexpr Field kCrc{14, 16};
constexpr Field kUncompressedSize{22, 24};

void change(std::string& zip, Field field, const std::function<std::uint32_t(std::uint32_t)>& how) {
  const std::size_t local = zip.find("PK\x03\x04");
  const std::size_t central = zip.find("PK\x01\x02");
  test::set_le32(zip, local + field.local, how(le32(zip, local + field.local)));
  test::set_le32(zip, central + field.central, how(le32(zip, central + field.central)));
}

TEST(ZipArchive, DeflatedMembersReadWholeOrAreFoundDamaged) {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "Line " + std::to_string(i * 7919 % 100003) + " of the member.\n";
  const struct {
    const char* name;
    std::function<void(std::string&)> damage;
    bool readable;
  } cases[] = {
      {"as written", [](std::string&) {}, true},
      {"a checksum that does not match", [](std::string& zip) { change(zip, kCrc, [](std::uint32_t v) { return v ^ 1; }); }, false},
      {"a compressed byte changed",
       [](std::string& zip) { zip[zip.find("PK\x03\x04") + 30 + 5 + 2000] ^= 0x55; }, false},
      {"a size claimed too small",
       [](std::string& zip) { change(zip, kUncompressedSize, [](std::uint32_t v) { return v / 2; }); }, true},
      {"a size claimed too large",
       [](std::string& zip) { change(zip, kUncompressedSize, [](std::uint32_t v) { return v * 2; }); }, true},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / "a.zip";
    test::write_zip(path, {{"a.txt", text}});
    std::string zip = test::read_bytes(path);
    c.damage(zip);
    test::write_bytes(path, zip);
    const ZipArchive archive(path);
    if (c.readable) {
      EXPECT_EQ(archive.read("a.txt"), text);
    } else {
      EXPECT_THROW(archive.read("a.txt"), EpubError);
    }
  }
}

}  // namespace
}  // namespace owlore
