/*
 * Encodes 16-bit samples to AAC and passes the packets straight on to an M4bFile. append converts
 * samples and gathers them in pending_ until a frame is full; _encode sends the frame and _drain
 * writes out the packets that are ready. finish sends the short rest, empties the encoder and
 * closes the file with chapters and tags, so it must be the last call. libav errors become
 * M4bWriteError through check and not_null.
 */
#include "core/audio/m4b_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>

namespace owlore {

namespace {

std::string av_message(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// libav calls return a negative code on failure; zero and positive values pass.
void check(int rc, const std::string& what) {
  if (rc < 0) throw M4bWriteError(what + ": " + av_message(rc));
}

template <class T>
T* not_null(T* p) {
  if (!p) throw M4bWriteError("out of memory");
  return p;
}

}  // namespace

struct M4bWriter::Av {
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;

  // The libav free functions accept null, so this also cleans up when the constructor throws
  // halfway.
  ~Av() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
  }
};

M4bWriter::M4bWriter(const std::filesystem::path& path, const Tags& tags) : av_(std::make_unique<Av>()), tags_(tags) {
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* aac = avcodec_find_encoder_by_name("aac");
  if (!aac) throw M4bWriteError("this system's libavcodec has no AAC encoder");
  av_->codec = not_null(avcodec_alloc_context3(aac));
  AVCodecContext* c = av_->codec;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = kSampleRate;
  av_channel_layout_default(&c->ch_layout, 1);
  c->bit_rate = kBitRate;
  c->time_base = AVRational{1, kSampleRate};
  // The decoder configuration goes into the file's index, not into packets.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(c->priv_data, "aac_coder", kCoder, 0);
  // Opening fills in frame_size, initial_padding and extradata, so the file can be described only
  // after this call, and the settings above must come before it.
  check(avcodec_open2(c, aac, nullptr), "cannot start the AAC encoder");

  M4bAudio audio;
  audio.sample_rate = kSampleRate;
  audio.frame_size = c->frame_size;
  audio.priming = c->initial_padding;
  audio.bit_rate = kBitRate;
  audio.decoder_config.assign(reinterpret_cast<const char*>(c->extradata), static_cast<std::size_t>(c->extradata_size));
  file_ = std::make_unique<M4bFile>(path, std::move(audio));

  av_->frame = not_null(av_frame_alloc());
  av_->packet = not_null(av_packet_alloc());
  pending_.reserve(static_cast<std::size_t>(c->frame_size) * 2);
}

// Defined here because Av is complete only in this file, and unique_ptr needs the complete type to
// delete it.
M4bWriter::~M4bWriter() = default;

void M4bWriter::append(const std::int16_t* samples, std::size_t count) {
  const auto frame_size = static_cast<std::size_t>(av_->codec->frame_size);
  for (std::size_t i = 0; i < count; ++i) {
    // Scales to the encoder's float range: -32768 becomes -1.0 and 32767 just under 1.0. With a
    // frame size of 1024, 2500 samples appended to an empty buffer make two frames and leave 452
    // pending.
    pending_.push_back(static_cast<float>(samples[i]) * (1.0f / 32768.0f));
    if (pending_.size() == frame_size) _encode(false);
  }
  samples_in_ += count;
}

// Sends the pending samples as one frame (a short one only at the end) and
// writes whatever packets the encoder has ready; flush also drains it.
void M4bWriter::_encode(bool flush) {
  AVCodecContext* c = av_->codec;
  if (!pending_.empty()) {
    AVFrame* f = av_->frame;
    // Drops the buffer of the frame before, which the encoder may still refer to, and resets the
    // fields; that is why format, rate and layout are set anew each time.
    av_frame_unref(f);
    f->format = c->sample_fmt;
    f->sample_rate = c->sample_rate;
    check(av_channel_layout_copy(&f->ch_layout, &c->ch_layout), "out of memory");
    f->nb_samples = static_cast<int>(pending_.size());
    check(av_frame_get_buffer(f, 0), "out of memory");
    std::copy(pending_.begin(), pending_.end(), reinterpret_cast<float*>(f->data[0]));
    // The time base is one sample, so the timestamp is the number of samples sent earlier: 0, then
    // 1024 for frames of that size.
    f->pts = static_cast<std::int64_t>(samples_sent_);
    samples_sent_ += pending_.size();
    pending_.clear();
    check(avcodec_send_frame(c, f), "the AAC encoder failed");
  }
  // A null frame tells the encoder that the input has ended; it accepts no more samples after
  // this.
  if (flush) check(avcodec_send_frame(c, nullptr), "the AAC encoder failed");
  _drain();
}

void M4bWriter::_drain() {
  for (;;) {
    const int rc = avcodec_receive_packet(av_->codec, av_->packet);
    // EAGAIN means the encoder wants more input first, EOF that it is fully drained; neither is a
    // failure.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
    check(rc, "the AAC encoder failed");
    audio_bytes_ += static_cast<std::uint64_t>(av_->packet->size);
    file_->write_packet(av_->packet->data, static_cast<std::size_t>(av_->packet->size));
    av_packet_unref(av_->packet);
  }
}

void M4bWriter::finish(const std::vector<ChapterMark>& chapters) {
  _encode(true);
  file_->finish(samples_in_, chapters, tags_);
}

}  // namespace owlore
