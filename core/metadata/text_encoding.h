// The character encoding of a plain-text book file. Most are UTF-8, but a
// book saved where UTF-8 was not the habit is in its language's legacy
// encoding: Aozora Bunko distributes Shift_JIS, Chinese texts come in GB18030
// or Big5, Russian ones in KOI8-R or Windows-1251, older English ones in
// Windows-1252, and Windows writes UTF-16 with a byte-order mark. Reading
// such a file as UTF-8 would drop nearly every letter of it.
//
// Pure functions over bytes (uchardet and GLib's iconv); any thread. They
// use locks of those libraries, so they are for the calling process, never
// for the child in which an EPUB is read.
#pragma once

#include <string>
#include <string_view>

namespace owlore {

struct DecodedText {
  std::string text;      // UTF-8
  std::string encoding;  // the encoding it was read in: "UTF-8", "UTF-16LE", "CP932", "KOI8-R"...
};

// The file's bytes as UTF-8 text, cleaned (clean_text: no controls but tab
// and line ends, no noncharacters), so that nothing downstream meets
// characters that XML, tags or a terminal cannot carry:
// - valid UTF-8 is taken as it is, a byte-order mark included;
// - UTF-16 or UTF-32 that starts with a byte-order mark is decoded without
//   the mark; a lone surrogate becomes U+FFFD and an odd last byte is
//   dropped, while the rest decodes as it should;
// - UTF-8 whose well-formed sequences outnumber its stray bytes is UTF-8
//   with a few damaged bytes, which are dropped;
// - anything else is converted from the encoding that uchardet names,
//   provided the whole file converts and, for a single-byte encoding, the
//   file has enough bytes outside ASCII for a guess from letter statistics;
// - failing all that, the bytes that are not UTF-8 are dropped.
DecodedText decode_text_file(std::string bytes);

}  // namespace owlore
