/*
 * Builds the text documents of an EPUB 3 with media overlays as strings, without touching a file.
 * Chapter documents give spoken sentences an id, the overlays tie those ids to clips of the
 * chapter's audio, and the package document lists the parts and their durations. They refer to
 * each other by names made from chapter_file_stem and by sentence index, so a change to either
 * scheme must reach every document and the container's entry names.
 */
#include "core/export/read_along_epub.h"

#include <glib.h>

#include <cstdio>
#include <memory>

#include "core/export/book_speech.h"
#include "core/base/text.h"
#include "core/system/i18n.h"

namespace owlore {

namespace {

// Quotes are escaped along with the angle brackets and the ampersand, so the result fits attribute
// values as well as element text. The length is passed on, so the view needs no terminating null.
std::string xml_text(std::string_view text) {
  const std::unique_ptr<gchar, decltype(&g_free)> escaped(
      g_markup_escape_text(text.data(), static_cast<gssize>(text.size())), g_free);
  return escaped.get();
}

// "und" is the standard language tag for undetermined; the package must name some language.
std::string language_of(const Book& book) { return book.language.empty() ? "und" : book.language; }

// A nested chapter's title without the titles of the entries above it,
// which the table of contents gives as entries of their own.
std::string own_title(const Book::ChapterRun& run, std::size_t c) {
  std::string prefix;
  for (const std::string& parent : run.parents) {
    prefix += parent;
    prefix += kTitleSeparator;
  }
  const std::string_view title = run.title;
  // Under the parent "Part 1", a title of "Part 1", separator, "Dawn" becomes "Dawn". A title that
  // does not begin with all its parents is kept whole.
  return chapter_mark_title(title.starts_with(prefix) ? title.substr(prefix.size()) : title, c + 1);
}

bool has_line_break(std::string_view text) { return text.find_first_of("\n\r") != std::string_view::npos; }

// One entry of the table of contents: a chapter (with its document) or a
// title that only encloses others.
struct NavEntry {
  std::string title;
  std::string href;  // empty for a title that only encloses others
  std::vector<NavEntry> children;
};

// Each level takes two steps of depth, one for the list and one for its item: at depth 0 the items
// are indented by 2 spaces and a nested list by 4. The nested list is written before its parent
// item closes, as XHTML requires.
void write_toc(const std::vector<NavEntry>& entries, std::string& out, int depth) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  out += indent + "<ol>\n";
  for (const NavEntry& e : entries) {
    out += indent + "  <li>";
    if (e.href.empty()) {
      out += "<span>" + xml_text(e.title) + "</span>";
    } else {
      out += "<a href=\"" + e.href + "\">" + xml_text(e.title) + "</a>";
    }
    if (!e.children.empty()) {
      out += "\n";
      write_toc(e.children, out, depth + 2);
      out += indent + "  ";
    }
    out += "</li>\n";
  }
  out += indent + "</ol>\n";
}

// css is a path relative to the document being written: chapters lie one directory below the style
// sheet, the navigation document beside it.
std::string html_open(const Book& book, const std::string& title, const std::string& css) {
  const std::string lang = xml_text(language_of(book));
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"" +
         lang + "\" lang=\"" + lang + "\"" + (book.right_to_left ? " dir=\"rtl\"" : "") +
         ">\n<head>\n<meta charset=\"UTF-8\"/>\n<title>" + xml_text(title) +
         "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"" + css + "\"/>\n</head>\n";
}

}  // namespace

// Counts from one: index 0 gives "chapter-0001". Four digits are a minimum, so index 9999 gives
// "chapter-10000". The stem also serves as an XML id, which may not begin with a digit.
std::string chapter_file_stem(std::size_t chapter) {
  char name[32];
  std::snprintf(name, sizeof name, "chapter-%04zu", chapter + 1);
  return name;
}

std::string smil_clock(std::uint64_t samples, int sample_rate) {
  const auto rate = static_cast<std::uint64_t>(sample_rate);
  const std::uint64_t seconds = samples / rate;
  // Only the part below one second is multiplied, which keeps the product small however long the
  // book is. At 24000 Hz, 36000 samples leave 12000, which gives 500000 and the text
  // "0:00:01.500000". Adding half the rate rounds to the nearest microsecond.
  const std::uint64_t micros = ((samples % rate) * 1000000 + rate / 2) / rate;
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%06llu", static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60),
                static_cast<unsigned long long>(micros));
  return text;
}

// Walks the chapter's sentences and opens a paragraph at the first one with words. A blank
// sentence containing a line break closes it; any other whitespace becomes at most one space
// between sentences.
std::string chapter_document(const Book& book, std::size_t c) {
  const Book::ChapterRun& run = book.chapters[c];
  std::string out = html_open(book, chapter_mark_title(run.title, c + 1), "../style.css");
  out += "<body>\n<section epub:type=\"chapter\" id=\"" + chapter_file_stem(c) + "\">\n";
  bool in_paragraph = false;
  // Whether whitespace of the text separates the next sentence from the one
  // before it; sentences that the text runs together (as in Japanese) stay
  // together, so that the text reads back as it was.
  bool space_pending = false;
  for (std::size_t i = run.first; i < run.first + run.count; ++i) {
    const std::string& sentence = book.sentences[i];
    // The pointer comparisons below need words to be a view into sentence itself, not into a copy:
    // they show whether anything was trimmed at the front or the back.
    const std::string_view words = trim(sentence);
    if (words.empty()) {
      if (has_line_break(sentence)) {
        if (in_paragraph) out += "</p>\n";
        in_paragraph = false;
        // Whitespace seen before a paragraph break must not open the next paragraph.
        space_pending = false;
      } else if (!sentence.empty()) {
        space_pending = true;
      }
      continue;
    }
    if (!in_paragraph) {
      out += "<p>";
      in_paragraph = true;
    } else if (space_pending || words.data() != sentence.data()) {
      out += " ";
    }
    // The speech text carries the book's readings; they go back into the
    // text as ruby, as the book gave them.
    std::string text;
    // Spacing is judged on the plain sentence but the words come from the spoken text, so both
    // lists must stay aligned by index.
    for_each_annotation(
        trim(book.spoken()[i]), [&text](std::string_view run) { text += xml_text(run); },
        [&text](std::string_view base, std::string_view reading) {
          text += "<ruby>" + xml_text(base) + "<rt>" + xml_text(reading) + "</rt></ruby>";
        });
    // The id carries the sentence's index in the whole book, not in the chapter, and media_overlay
    // points at the same number. Other text stays without a span.
    if (is_spoken_sentence(sentence)) {
      out += "<span id=\"s" + std::to_string(i) + "\">" + text + "</span>";
    } else {
      out += text;
    }
    space_pending = words.data() + words.size() != sentence.data() + sentence.size();
  }
  // A chapter need not end with a blank line, so its last paragraph may still be open.
  if (in_paragraph) out += "</p>\n";
  out += "</section>\n</body>\n</html>\n";
  return out;
}

std::string media_overlay(const ChapterAudio& audio, int sample_rate) {
  const std::string stem = chapter_file_stem(audio.chapter);
  const std::string text = "../text/" + stem + ".xhtml";
  const std::string sound = "../audio/" + stem + ".m4a";
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<smil xmlns=\"http://www.w3.org/ns/SMIL\" xmlns:epub=\"http://www.idpf.org/2007/ops\" version=\"3.0\">\n"
      "<body>\n<seq id=\"seq\" epub:textref=\"" +
      text + "#" + stem + "\" epub:type=\"chapter\">\n";
  // Sentence times count from the start of the joined audio, while each file starts at zero. With
  // audio.start at 48000, a sentence at 72000 begins 24000 samples into the file. A time before
  // audio.start would wrap to a huge value, as smil_clock takes unsigned counts.
  for (const SentenceTime& t : audio.sentences) {
    const std::string id = std::to_string(t.sentence);
    out += "<par id=\"p" + id + "\"><text src=\"" + text + "#s" + id + "\"/><audio src=\"" + sound +
           "\" clipBegin=\"" + smil_clock(t.start - audio.start, sample_rate) + "\" clipEnd=\"" +
           smil_clock(t.end - audio.start, sample_rate) + "\"/></par>\n";
  }
  out += "</seq>\n</body>\n</smil>\n";
  return out;
}

std::string navigation_document(const Book& book) {
  std::vector<NavEntry> toc;
  for (std::size_t c = 0; c < book.chapters.size(); ++c) {
    const Book::ChapterRun& run = book.chapters[c];
    // A parent that is itself the last entry at its level (a part with a
    // document of its own) takes the chapter under it; else the enclosing
    // title is an entry without a link.
    std::vector<NavEntry>* level = &toc;
    for (const std::string& parent : run.parents) {
      // Only the last entry of a level is compared, which keeps reading order: chapters under
      // "Part 1", "Part 1" and "Part 2" give two entries, the first with two children. A title
      // that returns later gets a new entry.
      if (level->empty() || level->back().title != parent) level->push_back({parent, {}, {}});
      // This pointer is good only until the enclosing vector grows, so each chapter walks down
      // from toc again.
      level = &level->back().children;
    }
    level->push_back({own_title(run, c), "text/" + chapter_file_stem(c) + ".xhtml", {}});
  }
  std::string out = html_open(book, book.title, "style.css");
  out += "<body>\n<nav epub:type=\"toc\" id=\"toc\">\n<h1>" + xml_text(book.title) + "</h1>\n";
  write_toc(toc, out, 0);
  out += "</nav>\n</body>\n</html>\n";
  return out;
}

std::string package_document(const Book& book, const std::vector<ChapterAudio>& audio, int sample_rate,
                             const ReadAlongPackage& package) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\" xml:lang=\"" +
      xml_text(language_of(book)) + "\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
  out += "<dc:identifier id=\"uid\">" + xml_text(package.identifier) + "</dc:identifier>\n";
  out += "<dc:title>" + xml_text(book.title.empty() ? _("Untitled") : book.title) + "</dc:title>\n";
  if (!book.author.empty()) out += "<dc:creator>" + xml_text(book.author) + "</dc:creator>\n";
  out += "<dc:language>" + xml_text(language_of(book)) + "</dc:language>\n";
  out += "<meta property=\"dcterms:modified\">" + package.modified + "</meta>\n";
  // The total is summed in samples and formatted once, so the rounding of the single durations
  // does not add up.
  std::uint64_t total = 0;
  for (const ChapterAudio& a : audio) {
    out += "<meta property=\"media:duration\" refines=\"#overlay-" + chapter_file_stem(a.chapter) + "\">" +
           smil_clock(a.samples, sample_rate) + "</meta>\n";
    total += a.samples;
  }
  out += "<meta property=\"media:duration\">" + smil_clock(total, sample_rate) + "</meta>\n";
  out += std::string("<meta property=\"media:active-class\">") + kActiveClass + "</meta>\n";
  out += "</metadata>\n<manifest>\n";
  out += "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n";
  out += "<item id=\"style\" href=\"style.css\" media-type=\"text/css\"/>\n";
  // ReadAlongWriter adds cover.jpg to the container under the same flag, which keeps manifest and
  // contents in step.
  if (package.has_cover) {
    out += "<item id=\"cover\" href=\"cover.jpg\" media-type=\"image/jpeg\" properties=\"cover-image\"/>\n";
  }
  std::size_t next_audio = 0;
  for (std::size_t c = 0; c < book.chapters.size(); ++c) {
    const std::string stem = chapter_file_stem(c);
    // audio must be in ascending chapter order with one entry per chapter at most. With sound for
    // chapters 0 and 2, next_audio rests at 1 while chapter 1 gets a plain item, then matches
    // chapter 2. An entry out of order would block all those after it.
    const bool heard = next_audio < audio.size() && audio[next_audio].chapter == c;
    out += "<item id=\"" + stem + "\" href=\"text/" + stem + ".xhtml\" media-type=\"application/xhtml+xml\"" +
           (heard ? " media-overlay=\"overlay-" + stem + "\"" : std::string()) + "/>\n";
    if (!heard) continue;
    ++next_audio;
    out += "<item id=\"overlay-" + stem + "\" href=\"smil/" + stem + ".smil\" media-type=\"application/smil+xml\"/>\n";
    out += "<item id=\"audio-" + stem + "\" href=\"audio/" + stem + ".m4a\" media-type=\"audio/mp4\"/>\n";
  }
  out += std::string("</manifest>\n<spine") + (book.right_to_left ? " page-progression-direction=\"rtl\"" : "") +
         ">\n";
  // Silent chapters are in the reading order too; they merely lack an overlay.
  for (std::size_t c = 0; c < book.chapters.size(); ++c) out += "<itemref idref=\"" + chapter_file_stem(c) + "\"/>\n";
  out += "</spine>\n</package>\n";
  return out;
}

// A reading system starts here to find the package document, so the path must equal the entry name
// under which the writer stores it.
std::string container_document() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
         "<rootfiles>\n<rootfile full-path=\"OEBPS/package.opf\" media-type=\"application/oebps-package+xml\"/>\n"
         "</rootfiles>\n</container>\n";
}

// The class is the one the package names as media:active-class, which the reading system sets on
// the sentence being heard; both must use kActiveClass for the highlight to show.
std::string style_sheet() {
  return std::string("body { line-height: 1.5; }\n.") + kActiveClass + " { background-color: #ffe58a; color: #000; }\n";
}

}  // namespace owlore
