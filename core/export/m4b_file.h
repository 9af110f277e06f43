// The audiobook file itself, written as a stream: an "ftyp" header, then one
// "mdat" box that receives the AAC packets as they are encoded, then at the
// end the chapter texts and the "moov" index with the tags ("©nam", "©ART",
// "©alb"), the cover ("covr") and the chapter marks, both as a QuickTime
// chapter track and as a Nero "chpl" list.
//
// The index of a long book is the reason this is not left to libavformat:
// its muxer keeps 64 bytes for every packet until the end, 105 MB for the
// 1.6 million packets of a twenty-hour book. Here a packet costs two bytes
// (an AAC frame of one channel is at most 768 bytes) and a run of 64 packets
// one offset.
//
// Owned by one thread. Every failure throws M4bWriteError with a message that
// names what went wrong in plain words; the file is then unusable and its
// owner removes it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/export/chapter_list.h"

namespace owlore {

class M4bWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct M4bTags {
  std::string title;                      // "©nam" and "©alb"
  std::string author;                     // "©ART"
  std::optional<std::string> cover_jpeg;  // "covr" when present and not empty
};

// What the file says of its one AAC track.
struct M4bAudio {
  int sample_rate = 0;
  int frame_size = 0;             // samples per packet
  int priming = 0;                // the encoder's leading samples, cut by an edit list
  std::int64_t bit_rate = 0;
  std::string decoder_config;     // the AudioSpecificConfig
};

class M4bFile {
 public:
  // Creates or empties the file at path and writes its header.
  M4bFile(const std::filesystem::path& path, M4bAudio audio);
  // Goes on with a file that an earlier M4bFile of the same audio left
  // unfinished (an interrupted export): it held these packets in its first
  // position bytes, and whatever follows them is cut off.
  M4bFile(const std::filesystem::path& path, M4bAudio audio, std::uint64_t position,
          const std::vector<std::uint16_t>& packet_sizes);
  ~M4bFile();  // closes the file; an unfinished one stays incomplete
  M4bFile(const M4bFile&) = delete;
  M4bFile& operator=(const M4bFile&) = delete;

  // Appends one AAC packet of frame_size samples.
  void write_packet(const std::uint8_t* data, std::size_t size);

  // Makes everything written so far durable: a power cut keeps it.
  void sync();
  std::uint64_t position() const { return position_; }
  const std::vector<std::uint16_t>& packet_sizes() const { return packet_sizes_; }

  // Writes the chapter texts and the index and closes the file. duration is
  // the number of samples of sound, the priming not counted; each chapter
  // ends where the next begins and the last one at the end of the sound.
  void finish(std::uint64_t duration, const std::vector<ChapterMark>& chapters, const M4bTags& tags);

 private:
  void _write(const void* data, std::size_t size);
  static std::string _header();
  void _fail(const char* what);

  std::FILE* file_ = nullptr;
  M4bAudio audio_;
  std::uint64_t position_ = 0;      // bytes written so far
  std::uint64_t mdat_at_ = 0;
  std::vector<std::uint16_t> packet_sizes_;
  std::vector<std::uint64_t> chunk_offsets_;  // where each run of kPacketsPerChunk packets begins
  std::uint32_t max_packet_ = 0;
};

}  // namespace owlore
