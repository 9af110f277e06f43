// The audiobook file written in one pass: samples go into libavcodec's AAC
// encoder as they come, and its packets go straight into the M4B file (see
// m4b_file.h) with its tags, cover and chapter marks. Nothing but the file
// itself is written to disk.
//
// Owned by one thread. Every failure throws M4bWriteError with a message that
// names what went wrong in plain words; the file is then unusable and its
// owner removes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/audio/chapter_list.h"
#include "core/audio/m4b_file.h"

namespace owlore {

class M4bWriter {
 public:
  static constexpr int kSampleRate = 24000;
  // Measured on ten minutes of espeak-ng speech, mono at 24 kHz: the "fast"
  // coder encodes about six times quicker than the default two-loop search.
  // Its signal-to-noise ratio is 19 dB at 32 kb/s, 25 dB at 48 kb/s and
  // 32 dB at 64 kb/s; 48 kb/s is clean speech at about 22 MB an hour and
  // costs a fifth less encoding time than 64 kb/s.
  static constexpr std::int64_t kBitRate = 48000;
  static constexpr const char* kCoder = "fast";

  using Tags = M4bTags;

  // Creates or empties the file at path and writes its header.
  M4bWriter(const std::filesystem::path& path, const Tags& tags);
  ~M4bWriter();  // releases everything; an unfinished file stays incomplete
  M4bWriter(const M4bWriter&) = delete;
  M4bWriter& operator=(const M4bWriter&) = delete;

  // Encodes 16-bit mono samples at kSampleRate.
  void append(const std::int16_t* samples, std::size_t count);

  // Drains the encoder, then writes the chapter marks (one per entry, each
  // ending where the next begins, the last at the end of the audio) and the
  // index, and closes the file. Nothing may be appended afterwards.
  void finish(const std::vector<ChapterMark>& chapters);

  // Samples appended so far.
  std::uint64_t sample_count() const { return samples_in_; }
  // Bytes of AAC audio written so far.
  std::uint64_t audio_bytes() const { return audio_bytes_; }

 private:
  struct Av;
  void _encode(bool flush);
  void _drain();

  std::unique_ptr<Av> av_;
  std::unique_ptr<M4bFile> file_;
  M4bTags tags_;
  std::vector<float> pending_;  // samples not yet making up a whole frame
  std::uint64_t samples_in_ = 0;
  std::uint64_t samples_sent_ = 0;
  std::uint64_t audio_bytes_ = 0;
};

}  // namespace owlore
