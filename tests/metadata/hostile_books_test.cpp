// Crafted books that once crashed the reader or ran away with memory or
// time. Each is made here, small, and read by owlore-inspect in a process of
// its own, whose peak memory and processor time come from the kernel's
// accounting of that process.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/system/app_dirs.h"
#include "core/metadata/html.h"
#include "core/metadata/html_shape.h"
#include "core/metadata/reader_limits.h"
#include "epub_fixture.h"

namespace owlore {
namespace {

namespace fs = std::filesystem;
using test::ZipEntries;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's shadow memory and its quarantine of freed blocks add
// hundreds of megabytes that the reader never holds; the goal stays, with
// room for them.
constexpr long kMaxPeakKiB = 600 * 1024;
#else
constexpr long kMaxPeakKiB = 300 * 1024;  // the reader's memory goal for any crafted book
#endif
constexpr double kMaxCpuSeconds = 5.0;     // far above what the fixed reader needs (well under a second)

struct InspectRun {
  int exit_code = -1;
  long peak_kib = 0;
  double cpu_seconds = 0;
  std::string out;
  std::string err;
};

InspectRun inspect(const fs::path& book, const fs::path& out_file) {
  const std::string tool = (resource_dir() / "owlore-inspect").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    const int err = ::open((out_file.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    ::execl(tool.c_str(), tool.c_str(), book.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  InspectRun run;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_kib = usage.ru_maxrss;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.out = test::read_bytes(out_file);
  run.err = test::read_bytes(out_file.string() + ".err");
  return run;
}

const std::string kGoodChapter =
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>"
    "<h1>Opening</h1><p>The first chapter is whole. It has two sentences.</p></body></html>";

std::string xhtml(const std::string& body) {
  return "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>" + body + "</body></html>";
}

// A book with the good chapter first in the spine, then whatever the case adds.
struct Book {
  std::string metadata = "<dc:title>Crafted</dc:title><dc:creator>Tester</dc:creator>";
  std::string metadata_attributes;
  std::string manifest;
  std::string spine;
  ZipEntries entries;

  ZipEntries zip() const {
    ZipEntries all = {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile full-path=\"content.opf\" "
         "media-type=\"application/oebps-package+xml\"/></rootfiles></container>"},
        {"content.opf",
         "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"" +
             metadata_attributes + ">" + metadata +
             "</metadata><manifest><item id=\"good\" href=\"good.xhtml\" media-type=\"application/xhtml+xml\"/>" +
             manifest + "</manifest><spine><itemref idref=\"good\"/>" + spine + "</spine></package>"},
        {"good.xhtml", kGoodChapter},
    };
    all.insert(all.end(), entries.begin(), entries.end());
    return all;
  }
};

// Makes every header of the named entries claim `size` bytes inflated.
void claim_size(const fs::path& zip, const std::string& prefix, std::uint32_t size) {
  std::string bytes = test::read_bytes(zip);
  for (std::size_t at = 0; (at = bytes.find("PK", at)) != std::string::npos; at += 2) {
    if (bytes.compare(at, 4, "PK\3\4") == 0 && bytes.compare(at + 30, prefix.size(), prefix) == 0) {
      test::set_le32(bytes, at + 22, size);
    } else if (bytes.compare(at, 4, "PK\1\2") == 0 && bytes.compare(at + 46, prefix.size(), prefix) == 0) {
      test::set_le32(bytes, at + 24, size);
    }
  }
  test::write_bytes(zip, bytes);
}

// A 600×800 PNG followed by `padding` zero bytes, which decoders ignore:
// what the reader keeps of an image is its bytes, whatever they hold.
std::string png(std::size_t padding) { return test::make_image(600, 800, ".png") + std::string(padding, '\0'); }

struct Case {
  const char* name;
  std::function<void(const fs::path&)> make;
  std::size_t chapters;       // what the reader keeps
  bool parse_error;           // whether it says "EPUB Parse Error: ..."
  std::size_t covers = 0;
};

std::vector<Case> cases() {
  std::vector<Case> list;
  list.push_back({"directory claims 4 GB for each of 40 images",
                  [](const fs::path& path) {
                    Book book;
                    for (int i = 0; i < 40; ++i) {
                      const std::string name = "big" + std::to_string(i) + ".png";
                      book.manifest += "<item id=\"i" + std::to_string(i) + "\" href=\"" + name +
                                       "\" media-type=\"image/png\"/>";
                      book.entries.emplace_back(name, png(1000));
                    }
                    test::write_zip(path, book.zip());
                    claim_size(path, "big", 0xFFFFFFF0u);
                  },
                  // The images are read for what they hold; being alike, they are one candidate.
                  1, false, 1});
  list.push_back({"chapter that inflates past the member limit",
                  [](const fs::path& path) {
                    Book book;
                    book.manifest = "<item id=\"bomb\" href=\"bomb.xhtml\" media-type=\"application/xhtml+xml\"/>";
                    book.spine = "<itemref idref=\"bomb\"/>";
                    book.entries.emplace_back("bomb.xhtml", xhtml("<p>" + std::string(kMaxMemberBytes + (1 << 20), 'a') + "</p>"));
                    test::write_zip(path, book.zip());
                  },
                  1, true});
  list.push_back({"20,000 spine references to one document",
                  [](const fs::path& path) {
                    Book book;
                    book.manifest = "<item id=\"doc\" href=\"doc.xhtml\" media-type=\"application/xhtml+xml\"/>";
                    for (int i = 0; i < 20000; ++i) book.spine += "<itemref idref=\"doc\"/>";
                    book.entries.emplace_back("doc.xhtml", xhtml("<h1>Again</h1><p>" + std::string(50000, 'b') + ".</p>"));
                    test::write_zip(path, book.zip());
                  },
                  2, false});
  list.push_back({"5,000 manifest items naming one 2 MB image",
                  [](const fs::path& path) {
                    Book book;
                    for (int i = 0; i < 5000; ++i) {
                      book.manifest += "<item id=\"p" + std::to_string(i) + "\" href=\"one.png\" media-type=\"image/png\"/>";
                    }
                    book.entries.emplace_back("one.png", png(2 << 20));
                    test::write_zip(path, book.zip());
                  },
                  1, false, 1});
  list.push_back({"400,000 unclosed spans in markup that is not XML",
                  [](const fs::path& path) {
                    Book book;
                    book.manifest = "<item id=\"deep\" href=\"deep.xhtml\" media-type=\"application/xhtml+xml\"/>";
                    book.spine = "<itemref idref=\"deep\"/>";
                    std::string soup = "<html><body><p>Broken & deep.";
                    for (int i = 0; i < 400000; ++i) soup += "<span>";
                    book.entries.emplace_back("deep.xhtml", soup + "</body></html>");
                    test::write_zip(path, book.zip());
                  },
                  1, true});
  list.push_back({"30,000 nested divs in well-formed XML",
                  [](const fs::path& path) {
                    Book book;
                    book.manifest = "<item id=\"deep\" href=\"deep.xhtml\" media-type=\"application/xhtml+xml\"/>";
                    book.spine = "<itemref idref=\"deep\"/>";
                    std::string body;
                    for (int i = 0; i < 30000; ++i) body += "<div>";
                    body += "Deep.";
                    for (int i = 0; i < 30000; ++i) body += "</div>";
                    book.entries.emplace_back("deep.xhtml", xhtml(body));
                    test::write_zip(path, book.zip());
                  },
                  1, true});
  list.push_back({"HTML document elements inside SVG, which trip the HTML library's assertions",
                  [](const fs::path& path) {
                    Book book;
                    book.manifest = "<item id=\"svg\" href=\"svg.xhtml\" media-type=\"application/xhtml+xml\"/>";
                    book.spine = "<itemref idref=\"svg\"/>";
                    book.entries.emplace_back(
                        "svg.xhtml", "<html><body><p>A & B.</p><svg><html><foreignObject><select><input></body>x"
                                     "</body></html>");
                    test::write_zip(path, book.zip());
                  },
                  1, true});
  list.push_back({"table of contents nested 100,000 deep (navigation document and NCX)",
                  [](const fs::path& path) {
                    Book book;
                    std::string nav = "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                                      "xmlns:epub=\"http://www.idpf.org/2007/ops\"><body><nav epub:type=\"toc\">";
                    std::string ncx = "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>";
                    for (int i = 0; i < 100000; ++i) {
                      nav += "<ol><li><a href=\"elsewhere.xhtml\">Deeper</a>";
                      ncx += "<navPoint><navLabel><text>Deeper</text></navLabel><content src=\"elsewhere.xhtml\"/>";
                    }
                    for (int i = 0; i < 100000; ++i) {
                      nav += "</li></ol>";
                      ncx += "</navPoint>";
                    }
                    book.manifest = "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
                                    "properties=\"nav\"/><item id=\"ncx\" href=\"toc.ncx\" "
                                    "media-type=\"application/x-dtbncx+xml\"/>";
                    book.entries.emplace_back("nav.xhtml", nav + "</nav></body></html>");
                    book.entries.emplace_back("toc.ncx", ncx + "</navMap></ncx>");
                    test::write_zip(path, book.zip());
                  },
                  // The entries point at no document of the book; the walk must only survive them.
                  1, false});
  list.push_back({"60,000 distinct metadata names",
                  [](const fs::path& path) {
                    Book book;
                    for (int i = 0; i < 60000; ++i) book.metadata += "<m" + std::to_string(i) + "/>";
                    test::write_zip(path, book.zip());
                  },
                  1, false});
  list.push_back({"50,000 metadata attributes and 50,000 children",
                  [](const fs::path& path) {
                    Book book;
                    for (int i = 0; i < 50000; ++i) {
                      book.metadata_attributes += " a" + std::to_string(i) + "=\"v\"";
                      book.metadata += "<dc:subject>s</dc:subject>";
                    }
                    test::write_zip(path, book.zip());
                  },
                  1, false});
  return list;
}

TEST(HostileBooks, EachGivesTheOrdinaryFailureWithinBoundedMemoryAndTime) {
  test::TempDir dir;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const fs::path book = dir / "crafted.epub";
    c.make(book);
    const InspectRun run = inspect(book, dir / "out.txt");
    ASSERT_EQ(run.exit_code, 0) << run.out.substr(0, 500);
    EXPECT_LE(run.peak_kib, kMaxPeakKiB);
    EXPECT_LE(run.cpu_seconds, kMaxCpuSeconds);
    EXPECT_EQ(run.err.starts_with("EPUB Parse Error: "), c.parse_error) << run.err.substr(0, 300);
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["title"], "Crafted");
    ASSERT_EQ(json["chapters"].size(), c.chapters);
    EXPECT_EQ(json["chapters"][0]["title"], "Opening");
    EXPECT_EQ(json["covers"].size(), c.covers);
    std::printf("[ figures  ] %-52s peak %6ld KiB, %.2f s CPU\n", c.name, run.peak_kib, run.cpu_seconds);
  }
}

// What is no book file, or a text too large to be one, is refused before
// anything is read from it, with the reason: nothing blocks on a pipe,
// nothing reads a device without end, and a huge text is not read at all.
TEST(HostileFiles, OnlyRegularFilesWithinTheLimitAreRead) {
  test::TempDir dir;
  const fs::path fifo_text = dir / "pipe.txt";
  const fs::path fifo_epub = dir / "pipe.epub";
  ASSERT_EQ(::mkfifo(fifo_text.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifo_epub.c_str(), 0600), 0);
  // A gigabyte that takes no room on the disk.
  const fs::path sparse = dir / "sparse.txt";
  { std::ofstream(sparse).put('a'); }
  fs::resize_file(sparse, std::uint64_t{1} << 30);
  const fs::path over = dir / "over.txt";
  { std::ofstream(over).put('a'); }
  fs::resize_file(over, kMaxTextBytes + 1);
  const fs::path small = dir / "small.txt";
  { std::ofstream(small) << "A short book. It ends here.\n"; }
  const struct {
    fs::path path;
    const char* problem;  // empty: the book is read
  } cases[] = {
      {"/dev/zero", "It is a device, not a book file."},
      {"/dev/null", "It is a device, not a book file."},
      {fifo_text, "It is a pipe, not a book file."},
      {fifo_epub, "It is a pipe, not a book file."},
      {dir.path(), "It is a folder, not a book file."},
      {sparse, "The text file is too large to be read as a book: it holds 1024 MiB, and a text book may hold 64 MiB at "
               "most."},
      {over, "The text file is too large to be read as a book: it holds 65 MiB, and a text book may hold 64 MiB at "
             "most."},
      {small, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const InspectRun run = inspect(c.path, dir / "out.json");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_LE(run.cpu_seconds, kMaxCpuSeconds);
    const auto json = nlohmann::json::parse(run.out);
    if (*c.problem) {
      EXPECT_LE(run.peak_kib, kMaxPeakKiB);  // nothing of the file was read
      EXPECT_EQ(json["chapters"].size(), 0u);
      EXPECT_EQ(json["problem"], c.problem);
      EXPECT_NE(run.err.find(c.problem), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(json["chapters"].size(), 1u);
      EXPECT_FALSE(json.contains("problem"));
    }
    std::printf("[ figures  ] %-40s peak %7ld KiB, %.2f s CPU\n", c.path.filename().c_str(), run.peak_kib,
                run.cpu_seconds);
  }
}

// A million unclosed start tags of each kind the HTML rules treat apart, in
// markup that is not XML (a stray "&" makes it so), after a first sentence.
// Each must be refused quickly by the estimate, whether the tree builder
// would nest them (formatting elements, ruby parts, option groups, foreign
// content) or close each at the next (paragraphs, list items, cells).
TEST(HostileBooks, AMillionUnclosedTagsOfEveryKindAreRefusedQuickly) {
  const struct {
    const char* kind;
    std::string prefix;
    std::string tag;
  } kinds[] = {
      {"formatting elements", "", "<b>"},
      {"formatting elements told apart", "", "<p><i class=x>"},
      {"rb", "", "<rb>"},
      {"rt", "", "<rt>"},
      {"rp", "", "<rp>"},
      {"rtc inside ruby", "<ruby>", "<rtc><span>"},
      {"li", "", "<li>"},
      {"dd and dt", "", "<dd><dt>"},
      {"option", "", "<option>"},
      {"optgroup", "", "<optgroup>"},
      {"table cells", "<table>", "<td>"},
      {"table rows", "<table>", "<tr>"},
      {"tables in cells", "", "<table><td>"},
      {"p", "", "<p>"},
      {"div", "", "<div>"},
      {"svg", "<svg>", "<g>"},
      {"math", "<math>", "<mrow>"},
      {"self-closed spans", "", "<span/>"},
  };
  test::TempDir dir;
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    Book book;
    book.manifest = "<item id=\"deep\" href=\"deep.xhtml\" media-type=\"application/xhtml+xml\"/>";
    book.spine = "<itemref idref=\"deep\"/>";
    std::string soup = "<html><body><p>Start &amp broken.</p>" + k.prefix;
    soup.reserve(soup.size() + 1000000 * k.tag.size() + 100);
    for (int i = 0; i < 1000000; ++i) soup += k.tag;
    book.entries.emplace_back("deep.xhtml", soup + "</body></html>");
    const fs::path path = dir / "crafted.epub";
    test::write_zip(path, book.zip());
    const InspectRun run = inspect(path, dir / "out.txt");
    ASSERT_EQ(run.exit_code, 0) << run.out.substr(0, 500);
    EXPECT_LE(run.peak_kib, kMaxPeakKiB);
    EXPECT_LE(run.cpu_seconds, kMaxCpuSeconds);
    EXPECT_TRUE(run.err.starts_with("EPUB Parse Error: 'deep.xhtml' ")) << run.err.substr(0, 300);
    const auto json = nlohmann::json::parse(run.out);
    ASSERT_EQ(json["chapters"].size(), 1u);
    EXPECT_EQ(json["chapters"][0]["title"], "Opening");
    std::printf("[ figures  ] %-32s peak %6ld KiB, %.2f s CPU\n", k.kind, run.peak_kib, run.cpu_seconds);
  }
}

// The estimate bounds the depth of the tree the HTML library builds, also
// where the rules close, reopen or move elements; and it is not so loose
// that ordinary markup looks deep.
TEST(HostileBooks, TheDepthEstimateBoundsTheBuiltTree) {
  const struct {
    std::string markup;
    std::size_t depth;  // of the built tree below its root, text included
  } cases[] = {
      {"", 0},
      {"<p>a</p><p>b</p>", 2},
      {"<div><div><span>x</span></div></div>", 4},
      {"<div/><div/><br><img src=x><hr/>", 3},  // a self-closed div still opens
      {"<ul><li>a<li>b<li>c</ul>", 3},
      {"<!-- <div><div> --><div>", 1},
      {"<!--><div><div>", 2},  // an empty comment, then markup
      {"<p><b><p><b><p><b>x", 5},  // unclosed formatting elements are reopened in the next paragraph
      {"<optgroup><optgroup><optgroup>", 3},
      {"<option><option><option>", 1},
      {"<ruby><rb>a<rb>b<rt>c<rt>d</ruby>", 3},
      {"<rb><rb><rb>", 3},  // without a ruby they nest
      {"<table><td>a<td>b<tr><td>c</table>", 5},  // table, tbody, tr, td, text
      {"<svg><g><p><g>", 4},  // inside foreign content a p is foreign too
      // An end tag with more than its name between "</" and ">" closes no
      // foreign element: the stray </p> opens and closes an HTML p instead.
      {"<svg><p></p ><t>x", 4},
      {"<svg><p></p><t>x", 3},
      {"<script><div><div></script><div>", 2},
      {"<textarea></div><div></textarea>", 2},
      {"<span title='a></span><span>'>", 1},
      {"<b><div>x</b>y</div>", 3},  // the adoption agency moves the div out of the b
      {"<form><div></form><span>", 3},  // the form leaves the stack but not the tree
      // Its end tag first closes a p left open in it: the h stays open
      // after the h1 instead of closing with the p.
      {"<form><p></form><h><h1><h><h>x", 5},
      {"<template><form><p></form><h><h1><h><h>x", 6},
      {std::string(5000, '<') + "div", 1},
      // The second a sends the adoption agency through four elements: the
      // fourth, a listed i, leaves the list but stays open, and the table
      // that closes the p opens inside it.
      {"<a><i><r><y><o><p><a><table><td><h><p>A", 9},
      // The object is set before the table, whose rules stay in force: the
      // second table closes the first, and the rows that follow are ignored.
      {"<table><object><table></table><r><r><tr><t><ib><tr><e><l>t", 7},
      // So does foreign content set before the table: the table start tag
      // in its integration point closes the first table.
      {"<table><svg><title><table></table><r></table><b><c><b><p> ", 6},
      // The object's marker, not the template's, is cleared at the template's
      // end; the a left in the list is not reopened by text in the select,
      // but after it.
      {"<select><template><a><object></template>><select><o><p><s><j>x", 6},
      // A form among what was set before a table follows the table's rules:
      // it closes no p and is not left open.
      {"<table><p><t><r><form><t><r>p", 6},
      // Only an attribute named encoding makes annotation-xml hold HTML; in
      // MathML the p and the form are MathML elements, and nest.
      {"<math><annotation-xml lencoding=\"text/html\"><p><form>x", 5},
      {"<math><annotation-xml title='encoding=text/html'><p><form>x", 5},
      {"<math><annotation-xml Encoding=TEXT/HTML><p><form>x", 4},
      // The library takes no SVG title for special: an end tag it does not
      // know walks past it and closes the unknown c below.
      {"<c><svg><a><title></t></a><svg><m></t><s><C><a>n", 6},
      {"<ul><li><svg><title><li><svg><title><li>x", 4},  // nor does a list item
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup.substr(0, 80));
    const HtmlShape shape = estimate_html_shape(c.markup, kMaxHtmlDepth, kMaxHtmlElements);
    const HtmlDocument html(c.markup);
    EXPECT_EQ(html.depth(), c.depth);
    // The estimate counts elements; text lies one deeper.
    EXPECT_GE(shape.depth + 1, html.depth());
    EXPECT_LE(shape.depth, html.depth() + 1);
  }
}

}  // namespace
}  // namespace owlore
