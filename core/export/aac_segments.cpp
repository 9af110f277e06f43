/*
 * Encodes queued segments on worker threads and gives their packets back in submission order.
 * submit() numbers each segment and queues it, a worker runs encode() with a fresh Encoder, and
 * the result waits in a map under that number until take() asks for it, so workers may finish in
 * any order. One mutex guards the queue, the map and the stop flag, and one condition variable
 * signals changes to all three. The constructor fills the stream format from a probe encoder
 * before a worker starts.
 */
#include "core/export/aac_segments.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>

#include "core/export/m4b_file.h"

namespace owlore {

namespace {

std::string av_message(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// libav calls report failure as a negative code; zero and positive results pass.
void check(int rc, const std::string& what) {
  if (rc < 0) throw M4bWriteError(what + ": " + av_message(rc));
}

template <class T>
T* not_null(T* p) {
  if (!p) throw M4bWriteError("out of memory");
  return p;
}

// One AAC encoder with its frame and packet, as every segment gets it.
struct Encoder {
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;

  Encoder() {
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (!aac) throw M4bWriteError("this system's libavcodec has no AAC encoder");
    codec = not_null(avcodec_alloc_context3(aac));
    AVCodecContext* c = codec;
    // These settings must stand before avcodec_open2, which fixes frame_size, initial_padding and
    // extradata from them.
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = AacSegmentEncoders::kSampleRate;
    av_channel_layout_default(&c->ch_layout, 1);
    c->bit_rate = AacSegmentEncoders::kBitRate;
    c->time_base = AVRational{1, AacSegmentEncoders::kSampleRate};
    // The decoder configuration goes into the file's index, not into packets.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c->priv_data, "aac_coder", AacSegmentEncoders::kCoder, 0);
    check(avcodec_open2(c, aac, nullptr), "cannot start the AAC encoder");
    frame = not_null(av_frame_alloc());
    packet = not_null(av_packet_alloc());
  }
  ~Encoder() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
};

AacPackets encode(const AacSegment& segment) {
  Encoder e;
  AVCodecContext* c = e.codec;
  const auto frame_size = static_cast<std::size_t>(c->frame_size);
  // Index one past the last packet to keep: a lead-in of 4 and 10 kept packets give 14, so packets
  // 4 to 13 stay. Without a count the limit is never reached, and the encoder is read to its end.
  const std::size_t last = segment.packets ? segment.lead_in_packets + *segment.packets : SIZE_MAX;
  AacPackets out;
  std::size_t received = 0;
  const auto drain = [&] {
    for (;;) {
      const int rc = avcodec_receive_packet(c, e.packet);
      // EAGAIN means the encoder wants more input, EOF that it is flushed; both end the drain
      // normally.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      check(rc, "the AAC encoder failed");
      if (received >= segment.lead_in_packets && received < last) {
        out.bytes.append(reinterpret_cast<const char*>(e.packet->data), static_cast<std::size_t>(e.packet->size));
        out.sizes.push_back(static_cast<std::uint32_t>(e.packet->size));
      }
      // Dropped packets count too, as the limits are positions in the encoder's whole output.
      ++received;
      av_packet_unref(e.packet);
    }
  };
  const std::vector<std::int16_t>& in = segment.samples;
  for (std::size_t at = 0; at < in.size() && received < last; at += frame_size) {
    AVFrame* f = e.frame;
    // Unreferencing also resets the frame's fields, so format, rate and layout are set anew for
    // each one.
    av_frame_unref(f);
    f->format = c->sample_fmt;
    f->sample_rate = c->sample_rate;
    check(av_channel_layout_copy(&f->ch_layout, &c->ch_layout), "out of memory");
    // Only the last frame can be short: 2500 samples at 1024 a frame go in as 1024, 1024 and 452.
    const std::size_t n = std::min(frame_size, in.size() - at);
    f->nb_samples = static_cast<int>(n);
    check(av_frame_get_buffer(f, 0), "out of memory");
    auto* samples = reinterpret_cast<float*>(f->data[0]);
    for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<float>(in[at + i]) * (1.0f / 32768.0f);
    // The time base is one sample, so the sample offset is the timestamp.
    f->pts = static_cast<std::int64_t>(at);
    check(avcodec_send_frame(c, f), "the AAC encoder failed");
    drain();
  }
  // A null frame flushes the packets the encoder still holds back. This is skipped once enough
  // have arrived.
  if (received < last) {
    check(avcodec_send_frame(c, nullptr), "the AAC encoder failed");
    drain();
  }
  // Segments are joined by packet count, so one packet missing here would move all later sound
  // forward by a frame.
  if (segment.packets && out.sizes.size() != *segment.packets) {
    throw M4bWriteError("the AAC encoder gave " + std::to_string(out.sizes.size()) + " packets where " +
                        std::to_string(*segment.packets) + " were due");
  }
  return out;
}

}  // namespace

AacSegmentEncoders::AacSegmentEncoders(unsigned workers) {
  av_log_set_level(AV_LOG_ERROR);
  {
    // Every encoder is opened with the same constants, so this one's frame size, priming and
    // configuration hold for all segments. A system without the encoder fails here, not in a
    // worker.
    const Encoder probe;
    format_.sample_rate = kSampleRate;
    format_.frame_size = probe.codec->frame_size;
    format_.priming = probe.codec->initial_padding;
    format_.bit_rate = kBitRate;
    format_.decoder_config.assign(reinterpret_cast<const char*>(probe.codec->extradata),
                                  static_cast<std::size_t>(probe.codec->extradata_size));
  }
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  threads_.reserve(workers);
  try {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { _work(); });
  } catch (...) {
    // A thread that cannot be started leaves fewer workers; none at all is a failure.
    if (threads_.empty()) throw;
  }
}

AacSegmentEncoders::~AacSegmentEncoders() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void AacSegmentEncoders::submit(AacSegment segment) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(submitted_, std::move(segment));
  }
  // Needs no lock: workers see only the number stored with the job.
  ++submitted_;
  changed_.notify_all();
}

bool AacSegmentEncoders::ready() {
  std::lock_guard lock(mutex_);
  return done_.count(taken_) > 0;
}

// Call only with a segment in flight; otherwise nothing would end the wait.
AacPackets AacSegmentEncoders::take() {
  std::unique_lock lock(mutex_);
  // Encoding a segment takes a fraction of a second and always ends, so
  // this wait needs no cancel of its own.
  changed_.wait(lock, [&] { return done_.count(taken_) > 0; });
  auto node = done_.extract(taken_);
  // Advanced before the error is thrown, so a failed segment counts as taken and the next call
  // moves on to its successor.
  ++taken_;
  lock.unlock();
  if (node.mapped().error) throw M4bWriteError(*node.mapped().error);
  return std::move(node.mapped().packets);
}

void AacSegmentEncoders::_work() {
  for (;;) {
    std::pair<std::size_t, AacSegment> job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    Result result;
    // An exception leaving a thread function would end the process, so its message travels in the
    // result and take() throws it on the owner's thread.
    try {
      result.packets = encode(job.second);
    } catch (const std::exception& e) {
      result.error = e.what();
    }
    // Its samples are no longer needed while the result waits to be taken.
    job.second.samples = {};
    {
      std::lock_guard lock(mutex_);
      done_.emplace(job.first, std::move(result));
    }
    // Idle workers wait on the same condition variable, so waking just one thread could miss the
    // owner waiting in take().
    changed_.notify_all();
  }
}

}  // namespace owlore
