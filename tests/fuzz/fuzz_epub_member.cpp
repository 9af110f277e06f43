// One member of a valid EPUB replaced by the input: the first byte picks the
// member, the rest is its content. The other members stay valid, so the
// reader gets past the container and the package to the part under test.
#include <zip.h>

#include <cstdint>
#include <vector>

#include "core/metadata/metadata_parser.h"
#include "tests/fuzz/fuzz_support.h"

using namespace owlore;
using fuzz::check;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The valid book that each input starts from. The paths in the container, the manifest, the nav
// and the ncx name the other entries, so renaming one means changing its references too. The order
// counts as well: the first input byte picks an entry by index, so adding or moving entries
// changes which member a saved input replaces, and the mimetype has to stay first to be left out
// of the choice.
const Entries& book() {
  static const Entries entries = {
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml",
       R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
       R"(<rootfiles><rootfile full-path="OPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)"},
      {"OPS/content.opf",
       R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">)"
       R"(<dc:title>Fuzz</dc:title><dc:creator>Harness</dc:creator><meta name="cover" content="img"/></metadata><manifest>)"
       R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)"
       R"(<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>)"
       R"(<item id="c1" href="text/one.xhtml" media-type="application/xhtml+xml"/>)"
       R"(<item id="c2" href="text/two.xhtml" media-type="application/xhtml+xml"/>)"
       R"(<item id="img" href="images/cover.png" media-type="image/png"/>)"
       R"(</manifest><spine toc="ncx"><itemref idref="c1"/><itemref idref="c2"/></spine></package>)"},
      {"OPS/nav.xhtml",
       R"(<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><body><nav epub:type="toc"><ol>)"
       R"(<li><a href="text/one.xhtml">One</a><ol><li><a href="text/two.xhtml#x">Two</a></li></ol></li></ol></nav></body></html>)"},
      {"OPS/toc.ncx",
       R"(<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/"><navMap><navPoint><navLabel><text>One</text></navLabel>)"
       R"(<content src="text/one.xhtml"/></navPoint></navMap></ncx>)"},
      {"OPS/text/one.xhtml",
       R"(<html xmlns="http://www.w3.org/1999/xhtml"><body><h1>One</h1><p>First. Second sentence here!</p>)"
       R"(<ruby>漢<rt>kan</rt></ruby><script>x()</script><p>A long run of plain words that is set aside.</p></body></html>)"},
      {"OPS/text/two.xhtml", R"(<html><body><h2>Two</h2><p>Tag soup &amp; <b>bold<p>more</body></html>)"},
      {"OPS/images/cover.png", std::string("\x89PNG\r\n\x1a\n", 8)},
  };
  return entries;
}

// Writes the entries to path as a zip, in their order, and gives false if a step fails. The
// entries must stay alive and unchanged until it returns, as the archive refers to their bytes
// without copying them.
bool write_zip(const std::filesystem::path& path, const Entries& entries) {
  int code = 0;
  // The same path is used for every input. Truncating drops the members of the last archive;
  // without it, adding a name that is already there would fail.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) return false;
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      // A source belongs to the archive only once it has been added, so after a failed add it is
      // still ours to free. Freeing null does nothing.
      zip_source_free(source);
      zip_discard(archive);
      return false;
    }
  }
  // libzip reads the sources and writes the file here, so errors in writing show up only now.
  return zip_close(archive) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no member to pick, and size - 1 below would wrap around.
  if (size == 0) return 0;
  // A copy, so that the shared book stays valid for the next input.
  Entries entries = book();
  // With eight entries this gives indexes 1 to 7, never 0, the mimetype. A first byte of 9 gives 1
  // + 9 % 7 = 3, the nav. An input of one byte leaves the picked member empty.
  entries[1 + data[0] % (entries.size() - 1)].second.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto path = fuzz::scratch() / "member.epub";
  // Going on after a failed write could parse the archive left by an earlier input.
  if (!write_zip(path, entries)) std::abort();
  const ParsedBook parsed = MetadataParser::parse_book_in_process(path);
  check(fuzz::is_utf8(parsed.title) && fuzz::is_utf8(parsed.author), "title and author are valid UTF-8");
  for (const Chapter& chapter : parsed.chapters) {
    check(fuzz::is_utf8(chapter.title), "chapter titles are valid UTF-8");
    for (const std::string& s : chapter.sentences) check(fuzz::is_utf8(s), "sentences are valid UTF-8");
  }
  return 0;
}
