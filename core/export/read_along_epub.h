// The documents of a read-along EPUB 3: the book's chapters as content
// documents whose sentences are spans with ids, a media overlay (SMIL) per
// chapter pairing each heard sentence with its clip of that chapter's audio
// file, the navigation document with the table of contents nested as the
// book nests it, and the package document that lists them all with the
// overlays' durations. read_along.h writes them, with the audio, into the
// EPUB's zip container.
//
// Inside the container (all under OEBPS/):
//   package.opf, nav.xhtml, style.css, cover.jpg (when there is a cover)
//   text/chapter-NNNN.xhtml    chapter NNNN (from 0001) of the book
//   smil/chapter-NNNN.smil     its overlay, for a chapter with audio only
//   audio/chapter-NNNN.m4a     its audio: AAC in MP4 as the audiobook's
// A sentence's span has the id "s" followed by its index in the book's
// sentence list, so that an id names the same sentence in every document.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/export/export_request.h"
#include "core/metadata/book.h"

namespace owlore {

// The audio of one chapter: the run [start, start + samples) of the joined
// audio of the book, and the sentences heard in it, in order.
struct ChapterAudio {
  std::size_t chapter = 0;
  std::uint64_t start = 0;
  std::uint64_t samples = 0;
  std::vector<SentenceTime> sentences;
};

// What the package document says beside the book's own metadata.
struct ReadAlongPackage {
  std::string identifier;  // the dc:identifier, e.g. "urn:uuid:..."
  std::string modified;    // dcterms:modified, "YYYY-MM-DDThh:mm:ssZ"
  bool has_cover = false;
};

// The class reading systems give the sentence being heard; style.css
// highlights it.
inline constexpr const char* kActiveClass = "-epub-media-overlay-active";

// "chapter-0001" for chapter 0: the name shared by a chapter's files.
std::string chapter_file_stem(std::size_t chapter);

// A SMIL clock value "H:MM:SS.ffffff" for a number of samples at
// sample_rate. Six decimals keep every sample boundary apart at rates up to
// 500 kHz, so clips that meet at one sample meet in the text too.
std::string smil_clock(std::uint64_t samples, int sample_rate);

// The content document of chapter c: its sentences, in order, within
// paragraphs that end where the book's text has a line break between
// sentences; every sentence with something to speak in a span with its id.
std::string chapter_document(const Book& book, std::size_t c);

// The media overlay of audio's chapter: one par per heard sentence, its
// clip measured from the start of the chapter's audio file.
std::string media_overlay(const ChapterAudio& audio, int sample_rate);

// The navigation document: a link per chapter, nested under the titles of
// the entries that enclose it in the book's table of contents.
std::string navigation_document(const Book& book);

// The package document: metadata with each overlay's duration and the
// book's, the manifest, and the spine in reading order.
std::string package_document(const Book& book, const std::vector<ChapterAudio>& audio, int sample_rate,
                             const ReadAlongPackage& package);

// The container's META-INF/container.xml and the style sheet.
std::string container_document();
std::string style_sheet();

}  // namespace owlore
