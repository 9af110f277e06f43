#include "core/export/m4b_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

namespace owlore {

namespace {

constexpr std::size_t kPacketsPerChunk = 64;
constexpr std::uint32_t kChapterTimescale = 1000;  // the chapter track's clock: milliseconds
constexpr std::uint32_t kAudioTrack = 1;
constexpr std::uint32_t kChapterTrack = 2;
constexpr std::uint16_t kLanguageUndetermined = 0x55C4;  // "und", packed

// Boxes are built big-endian into a string; a box's size is filled in when
// it is closed.
class Boxes {
 public:
  std::string out;

  void u8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { be(v, 2); }
  void u32(std::uint32_t v) { be(v, 4); }
  void u64(std::uint64_t v) { be(v, 8); }
  void bytes(std::string_view b) { out.append(b); }
  void zeros(std::size_t n) { out.append(n, '\0'); }

  std::size_t open(std::string_view type) {
    const std::size_t at = out.size();
    u32(0);
    bytes(type);
    return at;
  }
  std::size_t open_full(std::string_view type, std::uint8_t version, std::uint32_t flags) {
    const std::size_t at = open(type);
    u32(static_cast<std::uint32_t>(version) << 24 | flags);
    return at;
  }
  void close(std::size_t at) {
    const auto size = static_cast<std::uint32_t>(out.size() - at);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(size >> (24 - 8 * i));
  }

  // An MPEG-4 descriptor with its length in the four-byte form.
  void descriptor(std::uint8_t tag, std::string_view payload) {
    u8(tag);
    const auto n = static_cast<std::uint32_t>(payload.size());
    u8(0x80 | ((n >> 21) & 0x7F));
    u8(0x80 | ((n >> 14) & 0x7F));
    u8(0x80 | ((n >> 7) & 0x7F));
    u8(n & 0x7F);
    bytes(payload);
  }

  void matrix() {
    for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) u32(v);
  }

 private:
  void be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
  }
};

// A title cut to at most max bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

std::uint64_t rescale(std::uint64_t value, std::uint64_t to, std::uint64_t from) {
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(value) * static_cast<double>(to) /
                                                 static_cast<double>(from)));
}

void track_header(Boxes& b, std::uint32_t id, std::uint32_t flags, std::uint64_t duration, bool audio) {
  const bool wide = duration > UINT32_MAX;
  const auto at = b.open_full("tkhd", wide ? 1 : 0, flags);
  if (wide) {
    b.u64(0);
    b.u64(0);
    b.u32(id);
    b.u32(0);
    b.u64(duration);
  } else {
    b.u32(0);
    b.u32(0);
    b.u32(id);
    b.u32(0);
    b.u32(static_cast<std::uint32_t>(duration));
  }
  b.zeros(8);
  b.u16(0);                      // layer
  b.u16(0);                      // alternate group
  b.u16(audio ? 0x0100 : 0);     // volume
  b.u16(0);
  b.matrix();
  b.u32(0);                      // width
  b.u32(0);                      // height
  b.close(at);
}

// A movie or media header's opening: the box, with no creation and
// modification times, then the timescale and the duration, 64-bit when the
// duration needs it.
std::size_t open_timed(Boxes& b, std::string_view type, std::uint32_t timescale, std::uint64_t duration) {
  const bool wide = duration > UINT32_MAX;
  const auto at = b.open_full(type, wide ? 1 : 0, 0);
  if (wide) {
    b.u64(0);
    b.u64(0);
    b.u32(timescale);
    b.u64(duration);
  } else {
    b.u32(0);
    b.u32(0);
    b.u32(timescale);
    b.u32(static_cast<std::uint32_t>(duration));
  }
  return at;
}

void media_header(Boxes& b, std::uint32_t timescale, std::uint64_t duration) {
  const auto at = open_timed(b, "mdhd", timescale, duration);
  b.u16(kLanguageUndetermined);
  b.u16(0);
  b.close(at);
}

void handler(Boxes& b, std::string_view type, std::string_view name) {
  const auto at = b.open_full("hdlr", 0, 0);
  b.u32(0);
  b.bytes(type);
  b.zeros(12);
  b.bytes(name);
  b.u8(0);
  b.close(at);
}

void data_information(Boxes& b) {
  const auto dinf = b.open("dinf");
  const auto dref = b.open_full("dref", 0, 0);
  b.u32(1);
  b.close(b.open_full("url ", 0, 1));  // the data is in this file
  b.close(dref);
  b.close(dinf);
}

// Sample-to-chunk runs and chunk offsets of samples stored in chunks of
// per_chunk samples (the last one possibly shorter).
void chunks(Boxes& b, std::size_t samples, std::size_t per_chunk, const std::vector<std::uint64_t>& offsets) {
  const auto stsc = b.open_full("stsc", 0, 0);
  const std::size_t last = samples % per_chunk;
  const std::size_t full = samples / per_chunk;
  b.u32(static_cast<std::uint32_t>((full > 0 ? 1 : 0) + (last > 0 ? 1 : 0)));
  if (full > 0) {
    b.u32(1);
    b.u32(static_cast<std::uint32_t>(per_chunk));
    b.u32(1);
  }
  if (last > 0) {
    b.u32(static_cast<std::uint32_t>(full + 1));
    b.u32(static_cast<std::uint32_t>(last));
    b.u32(1);
  }
  b.close(stsc);
  const bool wide = !offsets.empty() && offsets.back() > UINT32_MAX;
  const auto stco = b.open_full(wide ? "co64" : "stco", 0, 0);
  b.u32(static_cast<std::uint32_t>(offsets.size()));
  for (std::uint64_t offset : offsets) {
    if (wide) b.u64(offset); else b.u32(static_cast<std::uint32_t>(offset));
  }
  b.close(stco);
}

// The sample description list with its one entry, opened up to the entry's
// own fields; close the entry, then the list.
std::pair<std::size_t, std::size_t> open_sample_entry(Boxes& b, std::string_view type) {
  const auto stsd = b.open_full("stsd", 0, 0);
  b.u32(1);
  const auto entry = b.open(type);
  b.zeros(6);
  b.u16(1);  // the data is in this file (the first data reference)
  return {stsd, entry};
}

void text_item(Boxes& b, std::string_view type, std::string_view text) {
  const auto item = b.open(type);
  const auto data = b.open("data");
  b.u32(1);  // UTF-8
  b.u32(0);
  b.bytes(text);
  b.close(data);
  b.close(item);
}

bool is_png(std::string_view image) { return image.substr(0, 8) == "\x89PNG\r\n\x1a\n"; }

}  // namespace

std::string M4bFile::_header() {
  Boxes b;
  const auto ftyp = b.open("ftyp");
  b.bytes("M4B ");
  b.u32(0x200);
  for (const char* brand : {"M4B ", "M4A ", "mp42", "isom"}) b.bytes(brand);
  b.close(ftyp);
  // A 64-bit size, filled in at the end: a long book passes 4 GiB.
  b.u32(1);
  b.bytes("mdat");
  b.u64(0);
  return std::string(b.out.begin(), b.out.end());
}

M4bFile::M4bFile(const std::filesystem::path& path, M4bAudio audio) : audio_(std::move(audio)) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) throw M4bWriteError(std::string("cannot create the audiobook: ") + std::strerror(errno));
  std::setvbuf(file_, nullptr, _IOFBF, 64 * 1024);
  const std::string header = _header();
  mdat_at_ = header.size() - 16;
  _write(header.data(), header.size());
}

M4bFile::M4bFile(const std::filesystem::path& path, M4bAudio audio, std::uint64_t position,
                 const std::vector<std::uint16_t>& packet_sizes)
    : audio_(std::move(audio)) {
  const std::string header = _header();
  mdat_at_ = header.size() - 16;
  // Where the packets would end if these are the ones in the file.
  std::uint64_t end = header.size();
  for (const std::uint16_t size : packet_sizes) end += size;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (end != position || ec || size < position) {
    throw M4bWriteError("the unfinished audiobook does not match its journal");
  }
  file_ = std::fopen(path.c_str(), "r+b");
  if (!file_) throw M4bWriteError(std::string("cannot open the unfinished audiobook: ") + std::strerror(errno));
  std::setvbuf(file_, nullptr, _IOFBF, 64 * 1024);
  std::string start(header.size(), '\0');
  if (std::fread(start.data(), 1, start.size(), file_) != start.size() || start != header ||
      ::ftruncate(::fileno(file_), static_cast<off_t>(position)) != 0 || std::fseek(file_, 0, SEEK_END) != 0) {
    _fail("cannot go on with the unfinished audiobook");
  }
  // The index is rebuilt as write_packet() would have built it.
  position_ = header.size();
  for (const std::uint16_t packet : packet_sizes) {
    if (packet_sizes_.size() % kPacketsPerChunk == 0) chunk_offsets_.push_back(position_);
    position_ += packet;
    packet_sizes_.push_back(packet);
    max_packet_ = std::max<std::uint32_t>(max_packet_, packet);
  }
}

void M4bFile::sync() {
  if (!file_) throw M4bWriteError("the audiobook is already closed");
  if (std::fflush(file_) != 0) _fail("cannot write the audiobook");
  // A file system that cannot sync (a pipe, some network mounts) still has
  // the bytes; only a power cut could take them.
  if (::fdatasync(::fileno(file_)) != 0 && errno != EINVAL && errno != EROFS) _fail("cannot write the audiobook");
}

M4bFile::~M4bFile() {
  if (file_) std::fclose(file_);
}

void M4bFile::_fail(const char* what) {
  const int error = errno;
  std::fclose(file_);
  file_ = nullptr;
  throw M4bWriteError(std::string(what) + ": " + std::strerror(error ? error : EIO));
}

void M4bFile::_write(const void* data, std::size_t size) {
  if (!file_) throw M4bWriteError("the audiobook is already closed");
  if (size > 0 && std::fwrite(data, 1, size, file_) != size) _fail("cannot write the audiobook");
  position_ += size;
}

void M4bFile::write_packet(const std::uint8_t* data, std::size_t size) {
  if (size > UINT16_MAX) throw M4bWriteError("the AAC encoder made a packet too large for one channel");
  if (packet_sizes_.size() % kPacketsPerChunk == 0) chunk_offsets_.push_back(position_);
  _write(data, size);
  packet_sizes_.push_back(static_cast<std::uint16_t>(size));
  max_packet_ = std::max<std::uint32_t>(max_packet_, static_cast<std::uint32_t>(size));
}

void M4bFile::finish(std::uint64_t duration, const std::vector<ChapterMark>& chapters, const M4bTags& tags) {
  // The movie's clock is the sample rate, so that its edit list cuts the
  // encoder's padding to the sample.
  const auto rate = static_cast<std::uint32_t>(audio_.sample_rate);
  const std::uint64_t movie_ms = rescale(duration, kChapterTimescale, rate);
  const std::size_t packets = packet_sizes_.size();
  const std::uint64_t media_samples = static_cast<std::uint64_t>(packets) * static_cast<std::uint64_t>(audio_.frame_size);

  // The chapter texts, each a sample of its own after the audio: a 16-bit
  // length, the UTF-8 title and an "encd" atom that names the encoding. The
  // first mark begins the file; each lasts until the next.
  struct Text {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint64_t start_ms = 0;
    std::uint64_t duration_ms = 0;
  };
  std::vector<Text> texts(chapters.size());
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const double sec = std::max(0.0, chapters[i].start_sec);
    texts[i].start_ms = i == 0 ? 0 : std::min<std::uint64_t>(std::llround(sec * kChapterTimescale), movie_ms);
    texts[i].start_ms = std::max(texts[i].start_ms, i == 0 ? 0 : texts[i - 1].start_ms);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::uint64_t end = i + 1 < texts.size() ? texts[i + 1].start_ms : std::max(movie_ms, texts[i].start_ms);
    texts[i].duration_ms = end - texts[i].start_ms;
    const std::string_view title = utf8_prefix(chapters[i].title, UINT16_MAX);
    Boxes sample;
    sample.u16(static_cast<std::uint16_t>(title.size()));
    sample.bytes(title);
    sample.u32(12);
    sample.bytes("encd");
    sample.u32(0x00000100);  // UTF-8
    texts[i].offset = position_;
    texts[i].size = static_cast<std::uint32_t>(sample.out.size());
    _write(sample.out.data(), sample.out.size());
  }

  // The media data is complete: its size goes into its header.
  const std::uint64_t mdat_end = position_;
  Boxes size;
  size.u64(mdat_end - mdat_at_);
  if (std::fseek(file_, static_cast<long>(mdat_at_ + 8), SEEK_SET) != 0 ||
      std::fwrite(size.out.data(), 1, 8, file_) != 8 || std::fseek(file_, 0, SEEK_END) != 0) {
    _fail("cannot write the audiobook");
  }

  Boxes b;
  b.out.reserve(64 * 1024 + packets * 4 + chunk_offsets_.size() * 8 + (tags.cover_jpeg ? tags.cover_jpeg->size() : 0));
  const auto moov = b.open("moov");
  {
    const auto mvhd = open_timed(b, "mvhd", rate, duration);
    b.u32(0x00010000);  // rate 1.0
    b.u16(0x0100);      // volume 1.0
    b.zeros(10);
    b.matrix();
    b.zeros(24);
    b.u32(texts.empty() ? kAudioTrack + 1 : kChapterTrack + 1);
    b.close(mvhd);
  }

  // The audio track.
  {
    const auto trak = b.open("trak");
    track_header(b, kAudioTrack, 0x3, duration, true);  // enabled, in the movie
    if (!texts.empty()) {
      const auto tref = b.open("tref");
      const auto chap = b.open("chap");
      b.u32(kChapterTrack);
      b.close(chap);
      b.close(tref);
    }
    // The encoder's priming samples are not played.
    const auto edts = b.open("edts");
    const bool wide = duration > UINT32_MAX;
    const auto elst = b.open_full("elst", wide ? 1 : 0, 0);
    b.u32(1);
    if (wide) {
      b.u64(duration);
      b.u64(static_cast<std::uint64_t>(audio_.priming));
    } else {
      b.u32(static_cast<std::uint32_t>(duration));
      b.u32(static_cast<std::uint32_t>(audio_.priming));
    }
    b.u32(0x00010000);
    b.close(elst);
    b.close(edts);

    const auto mdia = b.open("mdia");
    media_header(b, rate, media_samples);
    handler(b, "soun", "SoundHandler");
    const auto minf = b.open("minf");
    const auto smhd = b.open_full("smhd", 0, 0);
    b.u32(0);
    b.close(smhd);
    data_information(b);
    const auto stbl = b.open("stbl");
    {
      const auto [stsd, mp4a] = open_sample_entry(b, "mp4a");
      b.zeros(8);
      b.u16(1);   // channels
      b.u16(16);  // bits per sample
      b.u16(0);
      b.u16(0);
      b.u32(rate << 16);
      const auto esds = b.open_full("esds", 0, 0);
      Boxes decoder;
      decoder.u8(0x40);  // MPEG-4 audio
      decoder.u8(0x15);  // an audio stream
      decoder.u8(static_cast<std::uint8_t>(max_packet_ >> 16));
      decoder.u16(static_cast<std::uint16_t>(max_packet_));
      const std::uint64_t seconds = std::max<std::uint64_t>(1, duration / rate);
      const auto average = static_cast<std::uint32_t>(mdat_end > mdat_at_ ? (mdat_end - mdat_at_) * 8 / seconds : 0);
      decoder.u32(static_cast<std::uint32_t>(std::max<std::int64_t>(audio_.bit_rate, average)));
      decoder.u32(average);
      decoder.descriptor(0x05, audio_.decoder_config);
      Boxes es;
      es.u16(static_cast<std::uint16_t>(kAudioTrack));
      es.u8(0);
      es.descriptor(0x04, decoder.out);
      es.descriptor(0x06, std::string_view("\x02", 1));
      b.descriptor(0x03, es.out);
      b.close(esds);
      b.close(mp4a);
      b.close(stsd);

      const auto stts = b.open_full("stts", 0, 0);
      b.u32(packets > 0 ? 1 : 0);
      if (packets > 0) {
        b.u32(static_cast<std::uint32_t>(packets));
        b.u32(static_cast<std::uint32_t>(audio_.frame_size));
      }
      b.close(stts);
      const auto stsz = b.open_full("stsz", 0, 0);
      b.u32(0);
      b.u32(static_cast<std::uint32_t>(packets));
      for (std::uint16_t s : packet_sizes_) b.u32(s);
      b.close(stsz);
      chunks(b, packets, kPacketsPerChunk, chunk_offsets_);
    }
    b.close(stbl);
    b.close(minf);
    b.close(mdia);
    b.close(trak);
  }

  // The chapter track, in QuickTime's form: a text track that players read
  // as chapter marks and do not show.
  if (!texts.empty()) {
    const auto trak = b.open("trak");
    track_header(b, kChapterTrack, 0x2, duration, false);  // in the movie, not enabled
    const auto mdia = b.open("mdia");
    std::uint64_t total = 0;
    for (const Text& t : texts) total += t.duration_ms;
    media_header(b, kChapterTimescale, total);
    handler(b, "text", "ChapterHandler");
    const auto minf = b.open("minf");
    const auto gmhd = b.open("gmhd");
    const auto gmin = b.open_full("gmin", 0, 0);
    b.u16(0x40);  // copy
    for (int i = 0; i < 3; ++i) b.u16(0x8000);
    b.u16(0);
    b.u16(0);
    b.close(gmin);
    const auto text = b.open("text");
    b.matrix();
    b.close(text);
    b.close(gmhd);
    data_information(b);
    const auto stbl = b.open("stbl");
    const auto [stsd, entry] = open_sample_entry(b, "text");
    // The display properties QuickTime looks for in a chapter track.
    b.zeros(7);
    b.u8(1);
    b.zeros(35);
    b.close(entry);
    b.close(stsd);
    const auto stts = b.open_full("stts", 0, 0);
    b.u32(static_cast<std::uint32_t>(texts.size()));
    for (const Text& t : texts) {
      b.u32(1);
      b.u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(t.duration_ms, UINT32_MAX)));
    }
    b.close(stts);
    const auto stsz = b.open_full("stsz", 0, 0);
    b.u32(0);
    b.u32(static_cast<std::uint32_t>(texts.size()));
    for (const Text& t : texts) b.u32(t.size);
    b.close(stsz);
    std::vector<std::uint64_t> offsets;
    for (const Text& t : texts) offsets.push_back(t.offset);
    chunks(b, texts.size(), 1, offsets);
    b.close(stbl);
    b.close(minf);
    b.close(mdia);
    b.close(trak);
  }

  // The movie's user data: the Nero chapter list and the iTunes tags.
  const auto udta = b.open("udta");
  if (!texts.empty()) {
    const auto chpl = b.open_full("chpl", 1, 0);
    b.u32(0);
    const std::size_t count = std::min<std::size_t>(texts.size(), 255);
    b.u8(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
      b.u64(texts[i].start_ms * 10000);  // in 100 ns
      const std::string_view title = utf8_prefix(chapters[i].title, 255);
      b.u8(static_cast<std::uint8_t>(title.size()));
      b.bytes(title);
    }
    b.close(chpl);
  }
  const auto meta = b.open_full("meta", 0, 0);
  const auto hdlr = b.open_full("hdlr", 0, 0);
  b.u32(0);
  b.bytes("mdir");
  b.bytes("appl");
  b.zeros(8);
  b.u8(0);
  b.close(hdlr);
  const auto ilst = b.open("ilst");
  text_item(b, "\xA9nam", tags.title);
  text_item(b, "\xA9" "ART", tags.author);
  text_item(b, "\xA9" "alb", tags.title);
  if (tags.cover_jpeg && !tags.cover_jpeg->empty()) {
    const auto covr = b.open("covr");
    const auto data = b.open("data");
    b.u32(is_png(*tags.cover_jpeg) ? 14 : 13);  // PNG or JPEG
    b.u32(0);
    b.bytes(*tags.cover_jpeg);
    b.close(data);
    b.close(covr);
  }
  b.close(ilst);
  b.close(meta);
  b.close(udta);
  b.close(moov);

  _write(b.out.data(), b.out.size());
  std::FILE* file = file_;
  file_ = nullptr;
  errno = 0;
  if (std::fflush(file) != 0 || std::ferror(file)) {
    const int error = errno;
    std::fclose(file);
    throw M4bWriteError(std::string("cannot write the audiobook: ") + std::strerror(error ? error : EIO));
  }
  if (std::fclose(file) != 0) throw M4bWriteError(std::string("cannot write the audiobook: ") + std::strerror(errno));
}

}  // namespace owlore
