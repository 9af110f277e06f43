// The audiobook file written in one pass: samples are encoded to AAC as they
// come, on every core (see aac_segments.h), and the packets go straight into
// the M4B file (see m4b_file.h) in order, with its tags, cover and chapter
// marks. Nothing but the file itself is written to disk.
//
// The sound is cut into segments at pauses the caller points out: once a
// segment holds min_segment samples, at the next pause; without a pause, at
// max_segment. Where the cuts fall depends on the sound and the pauses alone,
// so the file is the same byte for byte for any number of workers. At most
// one segment per worker and one more are encoded or waiting at any time,
// which bounds the samples held in memory.
//
// Owned by one thread. Every failure throws M4bWriteError with a message that
// names what went wrong in plain words; the file is then unusable and its
// owner removes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/export/aac_segments.h"
#include "core/export/chapter_list.h"
#include "core/export/m4b_file.h"

namespace owlore {

class M4bWriter {
 public:
  static constexpr int kSampleRate = AacSegmentEncoders::kSampleRate;
  static constexpr std::int64_t kBitRate = AacSegmentEncoders::kBitRate;
  static constexpr const char* kCoder = AacSegmentEncoders::kCoder;

  using Tags = M4bTags;

  struct Encoding {
    unsigned workers = 0;  // encoder threads; 0: one per processor
    // Every segment pays for a new encoder (a few milliseconds) and for
    // its eight frames of lead-in and two of look-ahead. With segments of
    // 30 s or more, ten minutes of sound encode in 1.50 s on one core,
    // against 1.58 s with segments of 10 s; a segment still reaches the
    // disk within a minute of sound, and at most 90 s are held per worker.
    std::uint64_t min_segment = 30 * kSampleRate;
    std::uint64_t max_segment = 90 * kSampleRate;
  };

  // A point where an interrupted writer can go on: every packet before a
  // cut made at a pause is in the file (first file_bytes bytes, packets
  // packets), and held keeps the sound that the next segment's lead-in and
  // the rest of that pause need.
  struct Checkpoint {
    std::uint64_t file_bytes = 0;
    std::size_t packets = 0;
    std::uint64_t segment_start = 0;  // where the next segment begins
    std::uint64_t samples_in = 0;     // the pause: samples appended by then
    std::uint64_t held_from = 0;
    std::vector<std::int16_t> held;   // samples held_from .. samples_in
  };

  // Creates or empties the file at path and writes its header.
  M4bWriter(const std::filesystem::path& path, const Tags& tags, const Encoding& encoding);
  // Goes on with the file at path from checkpoint at, whose file held
  // packet_sizes: appending the sound that followed the pause gives the file
  // that one writer would have written, byte for byte. Throws M4bWriteError
  // when the file is not what at says.
  M4bWriter(const std::filesystem::path& path, const Tags& tags, const Encoding& encoding, const Checkpoint& at,
            const std::vector<std::uint16_t>& packet_sizes);
  M4bWriter(const std::filesystem::path& path, const Tags& tags) : M4bWriter(path, tags, Encoding{}) {}
  ~M4bWriter();  // stops the encoders; an unfinished file stays incomplete
  M4bWriter(const M4bWriter&) = delete;
  M4bWriter& operator=(const M4bWriter&) = delete;

  // Encodes 16-bit mono samples at kSampleRate.
  void append(const std::int16_t* samples, std::size_t count);

  // Says that the sound appended so far ends in a pause (between two
  // sentences), where a segment may end. True when a segment ends here: once
  // its packets are in the file, on_checkpoint is told of this pause.
  bool mark_pause();

  // Told, on the owner's thread, each time the file durably holds every
  // packet before a pause where a segment ended; may be empty.
  std::function<void(const Checkpoint&)> on_checkpoint;
  // The sizes of the packets in the file so far.
  const std::vector<std::uint16_t>& packet_sizes() const;

  // Encodes the rest, then writes the chapter marks (one per entry, each
  // ending where the next begins, the last at the end of the audio) and the
  // index, and closes the file. Nothing may be appended afterwards.
  void finish(const std::vector<ChapterMark>& chapters);

  // Samples appended so far.
  std::uint64_t sample_count() const { return samples_in_; }
  // Bytes of AAC audio written so far.
  std::uint64_t audio_bytes() const { return audio_bytes_; }

 private:
  void _cut_at(std::uint64_t end);
  void _submit_ready();
  void _submit(std::uint64_t end, bool last);
  void _write(const AacPackets& packets);

  Encoding encoding_;
  std::unique_ptr<AacSegmentEncoders> encoders_;
  std::unique_ptr<M4bFile> file_;
  M4bTags tags_;
  std::uint64_t frame_ = 0;             // samples per frame
  std::vector<std::int16_t> held_;      // the samples from held_from_ on
  std::uint64_t held_from_ = 0;
  std::uint64_t segment_start_ = 0;     // where the segment being filled begins; a frame's start
  std::uint64_t segment_end_ = 0;       // where it ends once chosen, else 0
  std::uint64_t samples_in_ = 0;
  std::uint64_t audio_bytes_ = 0;
  std::optional<Checkpoint> cut_;                   // made at the last pause, until its segment is submitted
  std::deque<std::optional<Checkpoint>> in_flight_;  // per segment submitted, in order: the pause it ends at
};

}  // namespace owlore
