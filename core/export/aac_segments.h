// AAC encoding on several cores: the sound is cut into segments, each
// segment is encoded by an encoder of its own on one of a few worker
// threads, and the packets come back in the order the segments went in.
//
// A decoder rebuilds each stretch of 1024 samples from two neighbouring
// packets, so a packet made by one encoder must fit its neighbour made by
// another. Each segment's encoder therefore starts a little before the
// segment (the lead-in, whose packets are dropped, also lets the encoder's
// rate control and psychoacoustic model settle on the real sound) and runs a
// little past its end (the look-ahead, so that the last kept packet covers
// the same samples and sees the same future as in one long run). The joined
// stream then decodes like one encoder's stream, to the codec's precision.
//
// A segment's packets depend on its samples alone: a fresh encoder encodes
// each one, whatever thread takes it, so the stream is the same byte for byte
// for any number of workers.
//
// submit(), take() and the destructor are called by one owner thread; the
// workers are private. A failure of the encoder is thrown by take() as
// M4bWriteError for the segment it happened in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace owlore {

// What every encoder of the stream is: the same for each segment.
struct AacFormat {
  int sample_rate = 0;
  int frame_size = 0;          // samples per packet
  int priming = 0;             // the encoder's leading samples
  std::int64_t bit_rate = 0;
  std::string decoder_config;  // the AudioSpecificConfig
};

struct AacSegment {
  // 16-bit mono samples: the lead-in, the segment and its look-ahead. The
  // first one starts a frame of the whole stream.
  std::vector<std::int16_t> samples;
  std::size_t lead_in_packets = 0;  // dropped from the start
  // Packets kept after the lead-in; absent for the last segment, which keeps
  // everything up to the encoder's final packet.
  std::optional<std::size_t> packets;
};

struct AacPackets {
  std::string bytes;                 // the packets one after another
  std::vector<std::uint32_t> sizes;  // the size of each
};

class AacSegmentEncoders {
 public:
  static constexpr int kSampleRate = 24000;
  // Measured on ten minutes of espeak-ng speech, mono at 24 kHz: the "fast"
  // coder encodes about six times quicker than the default two-loop search.
  // Its signal-to-noise ratio is 19 dB at 32 kb/s, 25 dB at 48 kb/s and
  // 32 dB at 64 kb/s; 48 kb/s is clean speech at about 22 MB an hour and
  // costs a fifth less encoding time than 64 kb/s.
  static constexpr std::int64_t kBitRate = 48000;
  static constexpr const char* kCoder = "fast";

  // Starts workers threads (0: one per processor). Throws M4bWriteError when
  // this system's libavcodec cannot encode AAC.
  explicit AacSegmentEncoders(unsigned workers);
  // Stops the workers after the segment each is encoding and drops the rest.
  ~AacSegmentEncoders();
  AacSegmentEncoders(const AacSegmentEncoders&) = delete;
  AacSegmentEncoders& operator=(const AacSegmentEncoders&) = delete;

  const AacFormat& format() const { return format_; }
  unsigned worker_count() const { return static_cast<unsigned>(threads_.size()); }

  // Queues a segment; never blocks.
  void submit(AacSegment segment);
  // Segments submitted and not yet taken.
  std::size_t in_flight() const { return submitted_ - taken_; }
  // Whether the oldest segment not yet taken is encoded.
  bool ready();
  // The packets of the oldest segment not yet taken, waiting for them.
  AacPackets take();

 private:
  struct Result {
    AacPackets packets;
    std::optional<std::string> error;
  };
  void _work();

  AacFormat format_;
  std::size_t submitted_ = 0;  // the owner's
  std::size_t taken_ = 0;      // the owner's

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::size_t, AacSegment>> queue_;  // guarded by mutex_: submitted, not started
  std::map<std::size_t, Result> done_;                    // guarded by mutex_: encoded, not yet taken
  bool stopping_ = false;                                 // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace owlore
