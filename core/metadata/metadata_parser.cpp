#include "core/metadata/metadata_parser.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "core/metadata/epub_error.h"
#include "core/metadata/epub_reader.h"
#include "core/metadata/html.h"
#include "core/metadata/sentences.h"
#include "core/metadata/text.h"

namespace owlore {

namespace {

using FlatToc = std::vector<std::pair<std::string, std::string>>;

void flatten_into(const std::vector<TocEntry>& entries, FlatToc& out);

// A group's second member is normally the sequence of its children; a
// single entry there is flattened as a sequence of one.
void flatten_member(const TocEntry& member, FlatToc& out) {
  if (member.kind == TocEntry::Kind::sequence) {
    flatten_into(member.members, out);
  } else {
    out.emplace_back(member.target, member.title);
  }
}

void flatten_into(const std::vector<TocEntry>& entries, FlatToc& out) {
  for (const TocEntry& entry : entries) {
    if (entry.kind != TocEntry::Kind::sequence) {
      out.emplace_back(entry.target, entry.title);
    } else if (!entry.members.empty() && entry.members.front().kind == TocEntry::Kind::section) {
      out.emplace_back(entry.members[0].target, entry.members[0].title);
      if (entry.members.size() > 1) flatten_member(entry.members[1], out);
    } else if (!entry.members.empty()) {
      flatten_into(entry.members, out);
    }
  }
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

void read_epub(const std::filesystem::path& path, ParsedBook& book) {
  const EpubBook epub(path);

  if (const std::vector<MetadataEntry> titles = epub.dublin_core("title"); !titles.empty()) {
    book.title = sanitize_utf8(titles.front().value.value_or(""));
  }
  if (const std::vector<MetadataEntry> creators = epub.dublin_core("creator"); !creators.empty()) {
    book.author = sanitize_utf8(creators.front().value.value_or(""));
  }

  book.covers = MetadataParser::get_candidate_images(epub);

  std::unordered_map<std::string, std::string> toc_titles;
  for (auto& [target, title] : MetadataParser::flatten_toc(epub.toc())) {
    toc_titles[target.substr(0, target.find('#'))] = std::move(title);
  }

  for (const SpineEntry& entry : epub.spine()) {
    const EpubItem* item = epub.item_by_id(entry.idref);
    if (!item || item->kind != ItemKind::document) continue;
    // A manifest item whose file is not in the container is as good as a
    // missing item: one absent page must not cost the rest of the book.
    if (!epub.has_content(*item)) continue;

    const auto toc_title = toc_titles.find(item->file_name);
    std::string title = toc_title == toc_titles.end() ? std::string() : sanitize_utf8(toc_title->second);

    HtmlDocument html(epub.body_content(*item));
    html.remove_elements({"script", "style"});
    if (title.empty()) {
      if (const HtmlDocument::Element heading = html.first_element({"h1", "h2", "h3"})) {
        title = html.stripped_text(heading);
      } else {
        title = "Chapter " + std::to_string(book.chapters.size() + 1);
      }
    }
    std::vector<std::string> sentences = split_sentences(html.text());
    if (!sentences.empty()) book.chapters.push_back({std::move(title), std::move(sentences), 0.0});
  }
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::string content;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, n);
  if (std::ferror(file.get())) return std::nullopt;
  return content;
}

// Why the file itself cannot be read, in plain words; nothing when it can be
// opened.
std::optional<std::string> unopenable_problem(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return "It is a folder, not a book file.";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (file) return std::nullopt;
  return "The file cannot be opened: " + std::string(std::strerror(errno)) + ".";
}

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

void read_text(const std::filesystem::path& path, ParsedBook& book) {
  const std::optional<std::string> content = read_file(path);
  if (!content) return;
  std::vector<std::string> sentences = split_sentences(normalize_line_ends(sanitize_utf8(*content)));
  if (!sentences.empty()) book.chapters.push_back({"Full Text", std::move(sentences), 0.0});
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
  flatten_into(toc, flat);
  return flat;
}

namespace {

ParsedBook read_book(const std::filesystem::path& path) {
  ParsedBook book;
  try {
    // A file name that is not valid UTF-8 must not make the guess unusable
    // as text further on (the page, JSON).
    std::tie(book.title, book.author) = MetadataParser::parse_filename(sanitize_utf8(path.filename().string()));
  } catch (const std::exception&) {
    // Only an allocation failure can land here; the guess stays empty.
  }
  const bool is_epub = to_lower(path.string()).ends_with(".epub");
  if (!is_epub) {
    try {
      read_text(path, book);
    } catch (const std::exception&) {
      book.chapters.clear();
    }
    return book;
  }
  try {
    read_epub(path, book);
  } catch (const EpubError& e) {
    std::cout << "EPUB Parse Error: " << e.what() << std::endl;
    if (e.kind() == EpubError::Kind::not_an_archive) {
      book.problem = "The file is not an EPUB book: it is not a zip archive.";
    } else {
      book.problem = unopenable_problem(path).value_or(
          "The EPUB book is damaged or incomplete, so its text cannot be read.");
    }
  } catch (const std::exception& e) {
    std::cout << "EPUB Parse Error: " << e.what() << std::endl;
  } catch (...) {
    std::cout << "EPUB Parse Error: unknown failure" << std::endl;
  }
  return book;
}

}  // namespace

ParsedBook MetadataParser::parse_book(const std::filesystem::path& path) {
  ParsedBook book = read_book(path);
  if (book.chapters.empty() && book.problem.empty()) {
    book.problem = unopenable_problem(path).value_or("The book holds no text to read.");
  }
  return book;
}

}  // namespace owlore
