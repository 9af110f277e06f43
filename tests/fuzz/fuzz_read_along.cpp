// The read-along book's documents and the subtitles, written for a book read
// from any bytes (a zip as an EPUB, anything else as text): every XML
// document parses as XML and holds only characters XML 1.0 allows, and every
// WebVTT cue is well formed.
#include <pugixml.hpp>

#include <cstdint>
#include <string_view>

#include "core/export/read_along_epub.h"
#include "core/export/webvtt.h"
#include "core/metadata/book.h"
#include "core/metadata/metadata_parser.h"
#include "tests/fuzz/fuzz_support.h"

using namespace owlore;
using fuzz::check;

namespace {

constexpr int kRate = 24000;

bool only_carried(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_carried(next_code_point(text, pos))) return false;
  }
  return true;
}

void check_xml(const std::string& document) {
  check(fuzz::is_utf8(document), "an XML document is UTF-8");
  check(only_carried(document), "an XML document holds only characters XML 1.0 allows");
  pugi::xml_document parsed;
  // load_string stops at the first NUL, so text after one would go unparsed; the search below
  // covers the whole string. parse_declaration has the XML declaration parsed too, which the
  // default flags skip.
  check(static_cast<bool>(parsed.load_string(document.c_str(), pugi::parse_default | pugi::parse_declaration)),
        "an XML document parses");
  check(document.find('\0') == std::string::npos, "an XML document holds no NUL");
}

bool is_timing_line(std::string_view line) {
  // "HH:MM:SS.mmm --> HH:MM:SS.mmm"
  if (line.size() != 29 || line.substr(12, 5) != " --> ") return false;
  for (std::string_view time : {line.substr(0, 12), line.substr(17, 12)}) {
    for (std::size_t i = 0; i < 12; ++i) {
      const char c = time[i];
      // Offsets 2 and 5 must be colons, offset 8 a dot and the rest digits, as in 00:00:02.400.
      const bool ok = i == 2 || i == 5 ? c == ':' : i == 8 ? c == '.' : c >= '0' && c <= '9';
      if (!ok) return false;
    }
  }
  return true;
}

void check_webvtt(const std::string& vtt, std::size_t cues) {
  check(vtt.starts_with("WEBVTT\n\n") || (cues == 0 && vtt.starts_with("WEBVTT")), "the header comes first");
  check(only_carried(vtt), "the subtitles hold no control or noncharacter");
  std::size_t pos = vtt.find("\n\n");
  std::size_t seen = 0;
  // pos stands on the blank line before a cue. The loop ends when no further blank line is found,
  // or when the last one closes the text with nothing after it.
  while (pos != std::string::npos && pos + 2 < vtt.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = vtt.find("\n\n", start);
    const std::string_view cue(vtt.data() + start, (end == std::string::npos ? vtt.size() : end) - start);
    const std::size_t first = cue.find('\n');
    check(first != std::string_view::npos, "a cue has an identifier line");
    const std::size_t second = cue.find('\n', first + 1);
    check(second != std::string_view::npos, "a cue has a timing line and text");
    check(is_timing_line(cue.substr(first + 1, second - first - 1)), "the timing line is well formed");
    // Trimming comes first so that a line break ending the last cue does not count as a second
    // line of text.
    const std::string_view text = trim(cue.substr(second + 1));
    check(!text.empty(), "a cue has text");
    check(text.find('\n') == std::string_view::npos, "a cue's text is one line");
    check(text.find("-->") == std::string_view::npos, "a cue's text holds no arrow");
    check(text.find('<') == std::string_view::npos, "a cue's text holds no markup");
    ++seen;
    pos = end;
  }
  // The count catches a cue that is missing or repeated, which the checks on single cues would
  // pass.
  check(seen == cues, "one cue per spoken sentence");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The size is tested first so that inputs of zero or one byte are not read past their end. Zip
  // files begin with PK, and the extension given to the scratch file follows from that.
  const bool epub = size >= 2 && data[0] == 'P' && data[1] == 'K';
  const auto path = fuzz::scratch() / (epub ? "Title - Author.epub" : "Title - Author.txt");
  fuzz::write_file(path, data, size);
  ParsedBook parsed = MetadataParser::parse_book_in_process(path);
  if (parsed.chapters.empty()) return 0;
  const std::shared_ptr<const Book> book = Book::from_parsed(std::move(parsed), path.string());

  // Every sentence with words heard for a tenth of a second, in order; each
  // chapter's audio the run of its sentences.
  std::vector<SentenceTime> times;
  std::vector<ChapterAudio> audio;
  std::uint64_t at = 0;
  for (std::size_t c = 0; c < book->chapters.size(); ++c) {
    ChapterAudio chapter{c, at, 0, {}};
    const Book::ChapterRun& run = book->chapters[c];
    for (std::size_t i = run.first; i < run.first + run.count; ++i) {
      // A blank sentence takes no time and gets no entry, so at stays put and times.size() is the
      // number of cues expected later.
      if (is_blank(book->sentences[i])) continue;
      // The end is one past the last sample: the first three spoken sentences run 0 to 2400, 2400
      // to 4800 and 4800 to 7200.
      const SentenceTime time{i, at, at + kRate / 10};
      times.push_back(time);
      chapter.sentences.push_back(time);
      at = time.end;
    }
    chapter.samples = at - chapter.start;
    // A chapter with only blank sentences gets no entry, so audio can be shorter than the chapter
    // list.
    if (chapter.samples > 0) audio.push_back(std::move(chapter));
  }

  for (std::size_t c = 0; c < book->chapters.size(); ++c) check_xml(chapter_document(*book, c));
  for (const ChapterAudio& chapter : audio) check_xml(media_overlay(chapter, kRate));
  check_xml(navigation_document(*book));
  check_xml(package_document(*book, audio, kRate, {"urn:uuid:0", "2026-01-01T00:00:00Z", false}));
  check_webvtt(format_webvtt(*book, times, kRate), times.size());
  return 0;
}
