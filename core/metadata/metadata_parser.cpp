#include "core/metadata/metadata_parser.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/metadata/epub_error.h"
#include "core/metadata/epub_reader.h"
#include "core/metadata/html.h"
#include "core/metadata/plain_text.h"
#include "core/metadata/reader_limits.h"
#include "core/metadata/sentences.h"
#include "core/base/text.h"
#include "core/metadata/text_encoding.h"
#include "core/system/child_call.h"
#include "core/system/files.h"
#include "core/system/log.h"

namespace owlore {

namespace {

using FlatToc = std::vector<std::pair<std::string, std::string>>;

// An entry of the flattened table of contents with the titles of the
// groups that enclose it, outermost first.
struct TocLine {
  std::string target;
  std::string title;
  std::vector<std::string> parents;
};

void flatten_into(const std::vector<TocEntry>& entries, std::vector<std::string>& parents, std::vector<TocLine>& out);

// A group's second member is normally the sequence of its children; a
// single entry there is flattened as a sequence of one.
void flatten_member(const TocEntry& member, std::vector<std::string>& parents, std::vector<TocLine>& out) {
  if (member.kind == TocEntry::Kind::sequence) {
    flatten_into(member.members, parents, out);
  } else {
    out.push_back({member.target, member.title, parents});
  }
}

void flatten_into(const std::vector<TocEntry>& entries, std::vector<std::string>& parents, std::vector<TocLine>& out) {
  for (const TocEntry& entry : entries) {
    if (entry.kind != TocEntry::Kind::sequence) {
      out.push_back({entry.target, entry.title, parents});
    } else if (!entry.members.empty() && entry.members.front().kind == TocEntry::Kind::section) {
      const TocEntry& section = entry.members[0];
      out.push_back({section.target, section.title, parents});
      if (entry.members.size() > 1) {
        // A heading without words ("", a lone blank) names nothing to
        // tell its children apart by.
        const std::string_view heading = trim(section.title);
        if (!heading.empty()) parents.emplace_back(heading);
        flatten_member(entry.members[1], parents, out);
        if (!heading.empty()) parents.pop_back();
      }
    } else if (!entry.members.empty()) {
      flatten_into(entry.members, parents, out);
    }
  }
}

// Whether a heading of the table of contents is named like the book:
// "War and Peace" over the chapters of War and Peace.
bool names_the_book(std::string_view heading, std::string_view book_title) {
  const std::string title = to_lower(collapse_whitespace(book_title));
  return !title.empty() && to_lower(collapse_whitespace(heading)) == title;
}

// The table of contents as lines with their parents. A heading named like
// the book tells none of its children apart (every chapter is the book's),
// so no title carries it, as the progress label would otherwise read "War
// and Peace — Book II — …" throughout War and Peace.
std::vector<TocLine> flatten_nested(const std::vector<TocEntry>& toc, std::string_view book_title = {}) {
  std::vector<TocLine> lines;
  std::vector<std::string> parents;
  flatten_into(toc, parents, lines);
  for (TocLine& line : lines) {
    if (!line.parents.empty() && names_the_book(line.parents.front(), book_title)) {
      line.parents.erase(line.parents.begin());
    }
  }
  // A table of contents that hangs whole under one heading, the book's own
  // title as a rule, is told apart by none of it: no title carries it.
  const bool under_one = lines.size() > 1 && lines.front().parents.empty() &&
                         std::all_of(lines.begin() + 1, lines.end(), [&](const TocLine& line) {
                           return !line.parents.empty() && line.parents.front() == lines[1].parents.front();
                         });
  if (under_one) {
    for (TocLine& line : lines) {
      if (!line.parents.empty()) line.parents.erase(line.parents.begin());
    }
  }
  return lines;
}

// The title of a chapter that the table of contents nests: its parents'
// titles, then its own, trimmed, kTitleSeparator between them. A chapter at
// the top keeps its title as it stands.
std::string nested_title(const std::vector<std::string>& parents, std::string title) {
  if (parents.empty()) return title;
  std::string out;
  for (const std::string& parent : parents) {
    out += parent;
    out += kTitleSeparator;
  }
  out += trim(title);
  return out;
}

// Strips the one extension, unless only dots stand before the last dot.
std::string_view without_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return name;
  if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return name;
  return name.substr(0, dot);
}

// Removes one leading "[...]" tag (closed on the same line) and the
// whitespace after it.
std::string_view without_tag(std::string_view name) {
  if (!name.starts_with('[')) return name;
  const std::size_t close = name.find_first_of("]\n", 1);
  if (close == std::string_view::npos || name[close] != ']') return name;
  std::size_t pos = close + 1;
  while (pos < name.size()) {
    std::size_t next = pos;
    if (!is_whitespace(next_code_point(name, next))) break;
    pos = next;
  }
  return name.substr(pos);
}

// The parsed document, or the reader's failure naming it when its markup
// is past what the HTML layer takes.
std::unique_ptr<HtmlDocument> parse_document(HtmlMarkup markup, const std::string& name) {
  try {
    return std::make_unique<HtmlDocument>(std::move(markup));
  } catch (const HtmlTooComplex& e) {
    throw EpubError("'" + name + "' " + e.what());
  }
}

// Scripts of the languages written from right to left, as the primary
// subtag of a language tag gives them.
bool is_right_to_left_language(std::string_view tag) {
  const std::string primary = to_lower(tag.substr(0, tag.find_first_of("-_")));
  static constexpr std::string_view kLanguages[] = {"ar", "arc", "ckb", "dv", "fa", "he", "iw", "ks", "ku", "ps",
                                                    "sd", "syr", "ug", "ur", "yi"};
  return std::find(std::begin(kLanguages), std::end(kLanguages), primary) != std::end(kLanguages);
}

// The offset in text at which each sentence begins.
std::vector<std::size_t> sentence_starts(const std::vector<std::string>& sentences) {
  std::vector<std::size_t> starts;
  starts.reserve(sentences.size());
  std::size_t offset = 0;
  for (const std::string& sentence : sentences) {
    starts.push_back(offset);
    offset += sentence.size();
  }
  return starts;
}

// What the table of contents points at in one document: the fragment (""
// for the document itself), the entry's title and its parents' titles.
struct PointedEntry {
  std::string fragment;
  std::string title;
  std::vector<std::string> parents;
};

// A cut of a document's sentences into chapters: the first sentence of the
// chapter, its title and its parents.
struct Cut {
  std::size_t first = 0;
  std::string title;
  std::vector<std::string> parents;
};

// One content document as read: its sentences with the readings on them,
// where the table of contents cuts it, and whether the book ends in it (a
// Project Gutenberg end line: what follows is the distributor's licence).
struct DocumentText {
  std::vector<std::string> sentences;
  std::vector<Reading> readings;
  std::vector<Cut> cuts;
  bool ends_book = false;
};

// The part [begin, end) of an anchored text, its anchors and readings moved
// with it: an anchor outside the part points into what is not read.
void keep_part(HtmlDocument::AnchoredText& anchored, std::size_t begin, std::size_t end) {
  anchored.text = anchored.text.substr(begin, end - begin);
  for (std::size_t& at : anchored.anchors) {
    if (at == std::string::npos || at == HtmlDocument::kRemovedAnchor) continue;
    at = at < begin || at >= end ? HtmlDocument::kRemovedAnchor : at - begin;
  }
  std::vector<TextReading> kept;
  for (TextReading& reading : anchored.readings) {
    if (reading.offset < begin || reading.offset + reading.length > end) continue;
    reading.offset -= begin;
    kept.push_back(std::move(reading));
  }
  anchored.readings = std::move(kept);
}

// Reads one document. Where the table of contents points into it, at the
// document or at elements in it, each entry whose target has content
// becomes a cut before the sentence in which that content begins, or before
// the next sentence when it begins inside one, so the document's sentences
// stay exactly what they would be uncut. Of entries that land on the same
// sentence the last one names the chapter, as with plain entries for one
// file; an entry whose target lies in content that is not read names none.
DocumentText read_document(const HtmlDocument& html, const std::vector<PointedEntry>& entries) {
  std::vector<std::string> ids;
  for (const PointedEntry& entry : entries) {
    if (!entry.fragment.empty()) ids.push_back(entry.fragment);
  }
  HtmlDocument::AnchoredText anchored = html.anchored_text(ids);
  DocumentText document;
  const std::string_view book_part = gutenberg_book(anchored.text);
  if (book_part.size() != anchored.text.size()) {
    const auto begin = static_cast<std::size_t>(book_part.data() - anchored.text.data());
    document.ends_book = begin + book_part.size() < anchored.text.size();
    keep_part(anchored, begin, begin + book_part.size());
  }
  document.sentences = split_sentences(anchored.text);
  document.readings = readings_in_sentences(document.sentences, anchored.readings);
  const std::vector<std::size_t> starts = sentence_starts(document.sentences);

  std::vector<Cut> cuts;
  std::size_t next_id = 0;
  for (const PointedEntry& entry : entries) {
    std::size_t first = 0;
    if (!entry.fragment.empty()) {
      const std::size_t at = anchored.anchors[next_id++];
      if (at == HtmlDocument::kRemovedAnchor) continue;
      // A target that is missing, or has nothing after it, names the
      // document as a whole, as a plain entry would.
      if (at != std::string::npos) {
        first = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), at) - starts.begin());
        if (first >= document.sentences.size()) first = 0;
      }
    }
    cuts.push_back({first, clean_text(entry.title), entry.parents});
  }
  std::stable_sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.first < b.first; });
  for (Cut& cut : cuts) {
    if (!document.cuts.empty() && document.cuts.back().first == cut.first) {
      document.cuts.back() = std::move(cut);
    } else {
      document.cuts.push_back(std::move(cut));
    }
  }
  return document;
}

// The chapter of a document that runs from sentence first up to last.
Chapter document_chapter(DocumentText& document, std::size_t first, std::size_t last, std::string title,
                         std::vector<std::string> parents) {
  Chapter chapter;
  chapter.title = nested_title(parents, std::move(title));
  chapter.parents = std::move(parents);
  chapter.sentences.assign(std::make_move_iterator(document.sentences.begin() + static_cast<std::ptrdiff_t>(first)),
                           std::make_move_iterator(document.sentences.begin() + static_cast<std::ptrdiff_t>(last)));
  for (Reading& reading : document.readings) {
    if (reading.sentence < first || reading.sentence >= last) continue;
    chapter.readings.push_back(std::move(reading));
    chapter.readings.back().sentence -= first;
  }
  return chapter;
}

// One document of the spine on its way through the reader: inflated in
// spine order, then taken apart on any thread.
struct SpineText {
  std::string file_name;
  std::string content;  // the document as stored, until taken apart
  DocumentText document;
  std::optional<std::string> heading;  // its first heading, when nothing else names its only chapter
  bool right_to_left = false;          // declared so in the document
  SidedLetters letters;                // of its sentences
  bool licence = false;                // Project Gutenberg's licence, which ends the book
  std::exception_ptr failure;          // why it could not be taken apart

  // Whether the book reads nothing after this document.
  bool is_last() const { return failure || licence || document.ends_book; }
};

using PointedEntries = std::unordered_map<std::string, std::vector<PointedEntry>>;

void take_apart(SpineText& text, const PointedEntries& toc_entries) {
  try {
    HtmlMarkup markup = EpubBook::body_markup(text.content);
    text.content = std::string();
    text.right_to_left = markup.right_to_left;
    const std::unique_ptr<HtmlDocument> parsed = parse_document(std::move(markup), text.file_name);
    HtmlDocument& html = *parsed;
    // Ruby annotations are readings for the eye and the voice, not text: the
    // base alone is what a reader reads (its reading is kept beside it).
    html.remove_elements({"script", "style", "rt", "rp", "rtc"});
    // Project Gutenberg's header and licence, marked as theirs.
    html.remove_ids({"pg-header", "pg-footer", "pg-smallprint"});

    const auto pointed = toc_entries.find(text.file_name);
    text.document = read_document(html, pointed == toc_entries.end() ? std::vector<PointedEntry>() : pointed->second);
    // Project Gutenberg's licence, in a document of its own or after the
    // line that ends the book, is the last the book holds.
    text.licence = !text.document.sentences.empty() && is_gutenberg_licence(text.document.sentences.front());
    std::vector<Cut>& cuts = text.document.cuts;
    if (!text.document.sentences.empty() && (cuts.empty() || cuts.front().first > 0)) cuts.insert(cuts.begin(), Cut{});
    // A document cut by its table of contents has headings in more pieces
    // than one; the document's first heading names it only whole.
    if (cuts.size() == 1 && cuts.front().title.empty()) {
      if (const HtmlDocument::Element heading = html.first_element({"h1", "h2", "h3"})) {
        text.heading = html.stripped_text(heading);
      }
    }
    for (const std::string& sentence : text.document.sentences) text.letters += count_sided_letters(sentence);
  } catch (...) {
    text.failure = std::current_exception();
  }
}

// The documents of the spine, each read once, in order. This thread
// inflates them one after another (the archive is one thread's); this
// thread, when it is done, and the helpers take them apart as they come.
// Reading stops at the first document that cannot be inflated, whose
// failure is kept for when the book gets that far, and after the first
// document that ends the book.
class SpineReading {
 public:
  SpineReading(const EpubBook& epub, const PointedEntries& toc_entries) : epub_(epub), toc_entries_(toc_entries) {}

  void run(unsigned helpers) {
    std::vector<std::thread> threads;
    // However this thread leaves, the helpers learn that nothing more comes
    // and are waited for.
    struct Finish {
      SpineReading& reading;
      std::vector<std::thread>& threads;
      ~Finish() {
        reading._no_more();
        for (std::thread& thread : threads) thread.join();
      }
    } finish{*this, threads};
    for (unsigned i = 0; i < helpers; ++i) {
      try {
        threads.emplace_back([this] { _take_apart_all(true); });
      } catch (const std::system_error&) {
        break;  // no thread to be had: fewer hands
      }
    }
    alone_ = threads.empty();
    _inflate_all();
    _no_more();
    _take_apart_all(true);
  }

  std::deque<SpineText>& texts() { return texts_; }
  const std::exception_ptr& inflating_failure() const { return inflating_failure_; }

 private:
  void _inflate_all() {
    std::unordered_set<std::string> documents_read;
    try {
      for (const SpineEntry& entry : epub_.spine()) {
        const EpubItem* item = epub_.item_by_id(entry.idref);
        if (!item || item->kind != ItemKind::document) continue;
        // A manifest item whose file is not in the container is as good as
        // a missing item: one absent page must not cost the rest of the book.
        if (!epub_.has_content(*item)) continue;
        // A document that the spine lists again is read once: thousands of
        // references to one file would otherwise multiply the book.
        if (!documents_read.insert(epub_.entry_name(*item)).second) continue;
        {
          const std::lock_guard lock(mutex_);
          if (texts_.size() > last_) return;
        }
        SpineText text;
        text.file_name = item->file_name;
        text.content = epub_.read(*item);
        {
          const std::lock_guard lock(mutex_);
          texts_.push_back(std::move(text));  // a deque: the texts being taken apart stay where they are
          ready_.notify_one();
        }
        // Without helpers, each document is taken apart as soon as it is
        // inflated, so that one inflated document is held at a time.
        if (alone_) _take_apart_all(false);
      }
    } catch (...) {
      inflating_failure_ = std::current_exception();
    }
  }

  void _no_more() {
    const std::lock_guard lock(mutex_);
    inflating_ = false;
    ready_.notify_all();
  }

  // Takes apart the texts nobody has taken; waiting for more while this
  // thread inflates them only if asked to.
  void _take_apart_all(bool wait_for_more) {
    for (;;) {
      SpineText* text = nullptr;
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        if (wait_for_more) ready_.wait(lock, [this] { return next_ < texts_.size() || !inflating_; });
        if (next_ == texts_.size() || next_ > last_) return;
        index = next_++;
        text = &texts_[index];
      }
      take_apart(*text, toc_entries_);
      if (text->is_last()) {
        const std::lock_guard lock(mutex_);
        last_ = std::min(last_, index);
      }
    }
  }

  const EpubBook& epub_;
  const PointedEntries& toc_entries_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<SpineText> texts_;  // guarded by mutex_ while inflating
  std::size_t next_ = 0;         // guarded by mutex_: the first text nobody has taken
  std::size_t last_ = SIZE_MAX;  // guarded by mutex_: the first text known to end the book
  bool inflating_ = true;        // guarded by mutex_
  bool alone_ = false;           // no helper came: this thread takes each text apart as it comes
  std::exception_ptr inflating_failure_;
};

void read_epub(const std::filesystem::path& path, ParsedBook& book, unsigned helpers) {
  const EpubBook epub(path);

  if (const std::vector<MetadataEntry> titles = epub.dublin_core("title"); !titles.empty()) {
    book.title = clean_text(titles.front().value.value_or(""));
  }
  if (const std::vector<MetadataEntry> creators = epub.dublin_core("creator"); !creators.empty()) {
    book.author = clean_text(creators.front().value.value_or(""));
  }
  // A right-to-left page progression alone says little: Japanese and
  // Chinese books set vertically declare it too.
  if (epub.page_progression_direction() == "rtl") {
    for (const MetadataEntry& language : epub.dublin_core("language")) {
      if (is_right_to_left_language(trim(language.value.value_or("")))) book.right_to_left = true;
    }
  }

  if (const std::vector<MetadataEntry> languages = epub.dublin_core("language"); !languages.empty()) {
    book.language = clean_text(trim(languages.front().value.value_or("")));
  }

  book.covers = MetadataParser::get_candidate_images(epub);

  // Per document, what the table of contents points at in it, in TOC order.
  PointedEntries toc_entries;
  for (TocLine& line : flatten_nested(epub.toc(), book.title)) {
    const std::size_t hash = line.target.find('#');
    std::string fragment = hash == std::string::npos ? std::string() : line.target.substr(hash + 1);
    std::vector<std::string> parents;
    for (const std::string& parent : line.parents) parents.push_back(clean_text(parent));
    toc_entries[line.target.substr(0, hash)].push_back({std::move(fragment), std::move(line.title), std::move(parents)});
  }

  // The documents are taken apart on every core the caller allows; the book
  // is put together from them in spine order.
  SpineReading reading(epub, toc_entries);
  reading.run(epub.spine().size() > 1 ? helpers : 0);
  SidedLetters letters;
  for (SpineText& text : reading.texts()) {
    if (text.right_to_left) book.right_to_left = true;
    if (text.failure) std::rethrow_exception(text.failure);
    DocumentText& document = text.document;
    if (!document.sentences.empty() && !text.licence) {
      letters += text.letters;
      std::vector<Cut>& cuts = document.cuts;
      for (std::size_t i = 0; i < cuts.size(); ++i) {
        std::string title = std::move(cuts[i].title);
        if (title.empty()) title = text.heading.value_or("Chapter " + std::to_string(book.chapters.size() + 1));
        const std::size_t last = i + 1 < cuts.size() ? cuts[i + 1].first : document.sentences.size();
        book.chapters.push_back(
            document_chapter(document, cuts[i].first, last, std::move(title), std::move(cuts[i].parents)));
      }
    }
    if (text.is_last()) break;
    if (&text == &reading.texts().back() && reading.inflating_failure()) {
      std::rethrow_exception(reading.inflating_failure());
    }
  }
  if (reading.texts().empty() && reading.inflating_failure()) std::rethrow_exception(reading.inflating_failure());
  // Many books in right-to-left scripts declare nothing at all.
  if (!book.right_to_left) book.right_to_left = letters.mostly_right_to_left();
}

// Why the path names nothing that can be a book, in plain words; nothing
// when it names a regular file (which may still be unreadable). Found
// without blocking on a pipe or a device.
std::optional<std::string> not_a_file_problem(const FileFacts& facts) {
  switch (facts.kind) {
    case FileKind::regular: return std::nullopt;
    case FileKind::folder: return "It is a folder, not a book file.";
    case FileKind::device: return "It is a device, not a book file.";
    case FileKind::pipe: return "It is a pipe, not a book file.";
    case FileKind::socket: return "It is a socket, not a book file.";
    case FileKind::other: break;
  }
  return "It is not a regular file, so it is not a book file.";
}

// Why the file itself cannot be read, in plain words; nothing when it is a
// regular file that can be opened.
std::optional<std::string> unopenable_problem(const std::filesystem::path& path) {
  try {
    return not_a_file_problem(file_facts(path));
  } catch (const std::system_error& e) {
    return "The file cannot be opened: " + std::string(std::strerror(e.code().value())) + ".";
  }
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

std::string normalize_line_ends(std::string text) {
  std::size_t from = text.find('\r');
  if (from == std::string::npos) return text;
  // In place: the text only shrinks, a line at a time.
  std::size_t to = from;
  while (from < text.size()) {
    const std::size_t cr = text.find('\r', from);
    const std::size_t end = cr == std::string::npos ? text.size() : cr;
    std::memmove(text.data() + to, text.data() + from, end - from);
    to += end - from;
    if (cr == std::string::npos) break;
    text[to++] = '\n';
    from = cr + 1 < text.size() && text[cr + 1] == '\n' ? cr + 2 : cr + 1;
  }
  text.resize(to);
  return text;
}

// The chapters of a text book: one from each heading to the next, the text
// before the first (a title page) named after the book, each chapter's
// title carrying the titles of the headings above it as a nested table of
// contents does; a text without headings is one chapter, "Full Text". Each
// heading begins a line after a blank one, where a sentence always ends, so
// the sentences are those of the text as a whole.
void text_chapters(std::string_view text, const std::vector<TextReading>& readings, ParsedBook& book) {
  const std::vector<TextHeading> headings = find_text_headings(text);
  const auto add = [&](std::size_t begin, std::size_t end, std::string title, std::vector<std::string> parents) {
    Chapter chapter;
    chapter.sentences = split_sentences(text.substr(begin, end - begin));
    if (chapter.sentences.empty()) return;
    std::vector<TextReading> inside;
    for (const TextReading& reading : readings) {
      if (reading.offset >= begin && reading.offset + reading.length <= end) {
        inside.push_back({reading.offset - begin, reading.length, reading.text});
      }
    }
    chapter.readings = readings_in_sentences(chapter.sentences, inside);
    chapter.title = nested_title(parents, std::move(title));
    chapter.parents = std::move(parents);
    book.chapters.push_back(std::move(chapter));
  };
  if (headings.empty()) {
    add(0, text.size(), "Full Text", {});
    return;
  }
  if (!is_blank(text.substr(0, headings.front().offset))) {
    add(0, headings.front().offset, book.title.empty() ? "Full Text" : book.title, {});
  }
  // The open heading of each depth above the current one.
  std::vector<std::pair<int, std::string>> above;
  for (std::size_t h = 0; h < headings.size(); ++h) {
    const TextHeading& heading = headings[h];
    while (!above.empty() && above.back().first >= heading.depth) above.pop_back();
    std::vector<std::string> parents;
    for (const auto& [depth, title] : above) parents.push_back(title);
    const std::size_t end = h + 1 < headings.size() ? headings[h + 1].offset : text.size();
    add(heading.offset, end, heading.title, std::move(parents));
    above.emplace_back(heading.depth, heading.title);
  }
}

void read_text(const std::filesystem::path& path, ParsedBook& book) {
  std::string text;
  try {
    text = normalize_line_ends(decode_text_file(read_regular_file(path, kMaxTextBytes)).text);
  } catch (const FileRefused& e) {
    book.problem = not_a_file_problem(e.facts())
                       .value_or("The text file is too large to be read as a book: it holds " +
                                 mebibytes(e.facts().size) + ", and a text book may hold " + mebibytes(e.limit()) +
                                 " at most.");
    return;
  } catch (const std::system_error&) {
    return;  // settle() says why
  }
  TextFileHeader header = read_text_file_header(text);
  if (header.title) book.title = std::move(*header.title);
  if (header.author) book.author = std::move(*header.author);
  const std::string_view book_part = gutenberg_book(text);
  if (const std::string_view body = without_credits(book_part, book_part.size() != text.size());
      body.size() != text.size()) {
    const auto begin = static_cast<std::size_t>(body.data() - text.data());
    text.resize(begin + body.size());
    text.erase(0, begin);
  }
  std::vector<TextReading> readings;
  if (is_aozora_text(text)) {
    AozoraText aozora = remove_aozora_notation(text);
    text = std::move(aozora.text);
    readings = std::move(aozora.readings);
  }
  std::string reflowed = reflow_plain_text(text);
  if (!readings.empty()) readings = follow_whitespace_changes(text, reflowed, std::move(readings));
  text = std::move(reflowed);
  book.right_to_left = is_mostly_right_to_left(text);
  text_chapters(text, readings, book);
}

}  // namespace

std::pair<std::string, std::string> MetadataParser::parse_filename(std::string_view file_name) {
  const std::string_view name = without_tag(without_extension(file_name));
  constexpr std::string_view kSeparator = " - ";
  const std::size_t first = name.find(kSeparator);
  if (first == std::string_view::npos) return {std::string(trim(name)), "Unknown"};
  std::string_view rest = name.substr(first + kSeparator.size());
  rest = rest.substr(0, rest.find(kSeparator));
  return {std::string(trim(name.substr(0, first))), std::string(trim(rest))};
}

FlatToc MetadataParser::flatten_toc(const std::vector<TocEntry>& toc) {
  FlatToc flat;
  for (TocLine& line : flatten_nested(toc)) flat.emplace_back(std::move(line.target), std::move(line.title));
  return flat;
}

namespace {

// The threads that help this one take a book's documents apart: one fewer
// than the cores, and none in a child where threads are not to be started.
unsigned reading_helpers(bool in_child) {
  if (in_child && !threads_in_children_are_safe()) return 0;
  return std::min(std::max(std::thread::hardware_concurrency(), 1u) - 1, 3u);
}

// Reads an EPUB into book in this process, with that many helping threads;
// the error, if reading stopped early, is what the "EPUB Parse Error" line
// says.
std::optional<std::string> read_epub_here(const std::filesystem::path& path, ParsedBook& book, unsigned helpers) {
  try {
    read_epub(path, book, helpers);
  } catch (const EpubError& e) {
    if (e.kind() == EpubError::Kind::not_an_archive) {
      book.problem = "The file is not an EPUB book: it is not a zip archive.";
    } else {
      book.problem = unopenable_problem(path).value_or(
          "The EPUB book is damaged or incomplete, so its text cannot be read.");
    }
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
  return std::nullopt;
}

// A book and its error line as bytes, to cross from a child process: each
// text as its length (8 bytes, little-endian) and its bytes.
class Packer {
 public:
  void number(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out_ += static_cast<char>(value >> (8 * i) & 0xFF);
  }
  void text(std::string_view value) {
    number(value.size());
    out_ += value;
  }
  void reserve(std::size_t size) { out_.reserve(size); }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Unpacker {
 public:
  explicit Unpacker(std::string_view in) : in_(in) {}
  std::uint64_t number() {
    if (in_.size() < 8) throw std::runtime_error("a reading cut short");
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{static_cast<unsigned char>(in_[i])} << (8 * i);
    in_.remove_prefix(8);
    return value;
  }
  std::string text() {
    const std::uint64_t size = number();
    if (size > in_.size()) throw std::runtime_error("a reading cut short");
    std::string value(in_.substr(0, size));
    in_.remove_prefix(size);
    return value;
  }

 private:
  std::string_view in_;
};

// What pack() makes of book, in bytes, give or take its short fields: a
// book is megabytes, and a buffer grown as it fills would be copied and
// faulted in at every size.
std::size_t packed_size(const ParsedBook& book) {
  std::size_t size = 1024 + book.title.size() + book.author.size() + book.problem.size();
  for (const CoverCandidate& cover : book.covers) size += 16 + cover.entry.size();
  for (const Chapter& chapter : book.chapters) {
    size += 32 + chapter.title.size();
    for (const std::string& sentence : chapter.sentences) size += 8 + sentence.size();
    for (const std::string& parent : chapter.parents) size += 8 + parent.size();
    for (const Reading& reading : chapter.readings) size += 32 + reading.text.size();
  }
  return size;
}

std::string pack(const ParsedBook& book, const std::optional<std::string>& error) {
  Packer packer;
  packer.reserve(packed_size(book) + (error ? error->size() : 0));
  packer.text(book.title);
  packer.text(book.author);
  packer.text(book.language);
  packer.number(book.right_to_left);
  packer.text(book.problem);
  packer.number(error.has_value());
  packer.text(error.value_or(""));
  packer.number(book.covers.size());
  for (const CoverCandidate& cover : book.covers) {
    packer.text(cover.entry);
    packer.number(cover.length);
  }
  packer.number(book.chapters.size());
  for (const Chapter& chapter : book.chapters) {
    packer.text(chapter.title);
    packer.number(chapter.sentences.size());
    for (const std::string& sentence : chapter.sentences) packer.text(sentence);
    packer.number(chapter.parents.size());
    for (const std::string& parent : chapter.parents) packer.text(parent);
    packer.number(chapter.readings.size());
    for (const Reading& reading : chapter.readings) {
      packer.number(reading.sentence);
      packer.number(reading.offset);
      packer.number(reading.length);
      packer.text(reading.text);
    }
  }
  return packer.take();
}

std::optional<std::string> unpack(std::string_view bytes, ParsedBook& book) {
  Unpacker unpacker(bytes);
  book.title = unpacker.text();
  book.author = unpacker.text();
  book.language = unpacker.text();
  book.right_to_left = unpacker.number() != 0;
  book.problem = unpacker.text();
  const bool has_error = unpacker.number() != 0;
  std::string error = unpacker.text();
  book.covers.resize(unpacker.number());
  for (CoverCandidate& cover : book.covers) {
    cover.entry = unpacker.text();
    cover.length = unpacker.number();
  }
  const std::uint64_t chapters = unpacker.number();
  for (std::uint64_t i = 0; i < chapters; ++i) {
    Chapter chapter;
    chapter.title = unpacker.text();
    const std::uint64_t sentences = unpacker.number();
    for (std::uint64_t j = 0; j < sentences; ++j) chapter.sentences.push_back(unpacker.text());
    const std::uint64_t parents = unpacker.number();
    for (std::uint64_t j = 0; j < parents; ++j) chapter.parents.push_back(unpacker.text());
    const std::uint64_t readings = unpacker.number();
    for (std::uint64_t j = 0; j < readings; ++j) {
      Reading reading;
      reading.sentence = unpacker.number();
      reading.offset = unpacker.number();
      reading.length = unpacker.number();
      reading.text = unpacker.text();
      // The child is not trusted further than its own bytes: a reading
      // must lie within its sentence.
      if (reading.sentence >= chapter.sentences.size() ||
          reading.offset + reading.length > chapter.sentences[reading.sentence].size() ||
          reading.offset + reading.length < reading.offset) {
        throw std::runtime_error("a reading outside its sentence");
      }
      chapter.readings.push_back(std::move(reading));
    }
    book.chapters.push_back(std::move(chapter));
  }
  return has_error ? std::optional<std::string>(std::move(error)) : std::nullopt;
}

// What the book says when its reader, in a child process, did not come back.
std::string stopped_reader_problem(const std::string& failure) {
  return "The EPUB book could not be read: its reader stopped (" + failure + ").";
}

// Reads an EPUB in a child process: the HTML library aborts on some
// malformed markup (its assertions are built in), and no book may take the
// program down with it. A child that does not come back costs the book, not
// the program, and says why.
std::optional<std::string> read_epub_in_child(const std::filesystem::path& path, ParsedBook& book) {
  const ParsedBook guess = book;
  ChildResult child = call_in_child([&] {
    ParsedBook read = guess;
    const std::optional<std::string> error = read_epub_here(path, read, reading_helpers(true));
    return pack(read, error);
  });
  if (child.output) {
    try {
      ParsedBook read;
      std::optional<std::string> error = unpack(*child.output, read);
      book = std::move(read);
      return error;
    } catch (const std::exception& e) {
      child.failure = e.what();
    }
  }
  book = guess;
  book.problem = stopped_reader_problem(child.failure);
  return "the reader stopped: " + child.failure;
}

enum class Isolation { child_process, none };

bool is_epub_path(const std::filesystem::path& path) { return to_lower(path.string()).ends_with(".epub"); }

// Title and author as the file name gives them, until the book says better.
ParsedBook book_named_by_file(const std::filesystem::path& path) {
  ParsedBook book;
  try {
    // A file name that is not valid UTF-8 must not make the guess unusable
    // as text further on (the page, JSON).
    std::tie(book.title, book.author) = MetadataParser::parse_filename(clean_text(path.filename().string()));
  } catch (const std::exception&) {
    // Only an allocation failure can land here; the guess stays empty.
  }
  return book;
}

// The last touches on a book read, wherever it was read.
void settle(const std::filesystem::path& path, ParsedBook& book) {
  // "Metamorphosis " and "Franz  Kafka" as a book may give them would
  // otherwise reach the window, the media player, the tags and file names.
  book.title = collapse_whitespace(book.title);
  book.author = collapse_whitespace(book.author);
  if (book.chapters.empty() && book.problem.empty()) {
    book.problem = unopenable_problem(path).value_or("The book holds no text to read.");
  }
}

void log_parse_error(const std::optional<std::string>& error) {
  if (error) log_line("EPUB Parse Error: " + *error);
}

// Why what an EPUB path names is no file the EPUB reader may open: a
// folder, a device or a pipe, which the zip library would read without end
// or wait on for ever. Nothing for a regular file, readable or not (the
// reader says why it cannot read one).
std::optional<std::string> not_an_epub_file(const std::filesystem::path& path) {
  try {
    return not_a_file_problem(file_facts(path));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// Reads the book; an EPUB read in this process is read with that many
// helping threads.
ParsedBook read_book(const std::filesystem::path& path, Isolation isolation,
                     unsigned helpers_in_process = reading_helpers(false)) {
  ParsedBook book = book_named_by_file(path);
  if (!is_epub_path(path)) {
    try {
      read_text(path, book);
    } catch (const std::exception&) {
      book.chapters.clear();
    }
  } else if (std::optional<std::string> problem = not_an_epub_file(path)) {
    book.problem = std::move(*problem);
    log_parse_error(book.problem);
  } else {
    log_parse_error(isolation == Isolation::none || !forked_children_are_safe()
                        ? read_epub_here(path, book, helpers_in_process)
                        : read_epub_in_child(path, book));
  }
  settle(path, book);
  return book;
}

}  // namespace

ParsedBook MetadataParser::parse_book(const std::filesystem::path& path) {
  return read_book(path, Isolation::child_process);
}

ParsedBook MetadataParser::parse_book_in_process(const std::filesystem::path& path) {
  return read_book(path, Isolation::none);
}

ParsedBook MetadataParser::parse_book_in_process(const std::filesystem::path& path, unsigned helpers) {
  return read_book(path, Isolation::none, helpers);
}

std::string MetadataParser::parse_book_into(const std::filesystem::path& path,
                                            const std::function<std::string(const ParsedBook&)>& present) {
  if (!is_epub_path(path) || !forked_children_are_safe() || not_an_epub_file(path)) {
    return present(read_book(path, Isolation::child_process));
  }
  const ParsedBook guess = book_named_by_file(path);
  // The child's answer: what present made of the book, then the error line,
  // whether there is one and the line's length, so that the parent cuts the
  // answer to size in place instead of copying it.
  constexpr std::size_t kTrailer = 16;
  ChildResult child = call_in_child([&] {
    ParsedBook read = guess;
    const std::optional<std::string> error = read_epub_here(path, read, reading_helpers(true));
    settle(path, read);
    std::string answer = present(read);
    const std::string line = error.value_or("");
    Packer trailer;
    trailer.number(error.has_value());
    trailer.number(line.size());
    answer += line;
    answer += trailer.take();
    return answer;
  });
  if (child.output && child.output->size() >= kTrailer) {
    std::string& answer = *child.output;
    Unpacker trailer(std::string_view(answer).substr(answer.size() - kTrailer));
    const bool has_error = trailer.number() != 0;
    const std::uint64_t length = trailer.number();
    if (length <= answer.size() - kTrailer) {
      const std::size_t line = answer.size() - kTrailer - length;
      if (has_error) log_parse_error(answer.substr(line, length));
      answer.resize(line);
      return std::move(answer);
    }
  }
  if (child.output) child.failure = "its result was cut short";
  ParsedBook book = guess;
  book.problem = stopped_reader_problem(child.failure);
  log_parse_error("the reader stopped: " + child.failure);
  settle(path, book);
  return present(book);
}

}  // namespace owlore
