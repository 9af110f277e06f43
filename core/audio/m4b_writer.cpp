#include "core/audio/m4b_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>

#include "core/audio/mp4_chapters.h"
#include "core/metadata/image_header.h"

namespace owlore {

namespace {

std::string av_message(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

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
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  AVStream* audio = nullptr;
  bool header_written = false;

  ~Av() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

M4bWriter::M4bWriter(const std::filesystem::path& path, const Tags& tags) : av_(std::make_unique<Av>()), path_(path) {
  av_log_set_level(AV_LOG_ERROR);
  // iTunes-style files: "ipod" writes the ilst tags and a covr picture.
  check(avformat_alloc_output_context2(&av_->format, nullptr, "ipod", path.c_str()), "cannot prepare the audiobook");

  const AVCodec* aac = avcodec_find_encoder_by_name("aac");
  if (!aac) throw M4bWriteError("this system's libavcodec has no AAC encoder");
  av_->codec = not_null(avcodec_alloc_context3(aac));
  AVCodecContext* c = av_->codec;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = kSampleRate;
  av_channel_layout_default(&c->ch_layout, 1);
  c->bit_rate = kBitRate;
  c->time_base = AVRational{1, kSampleRate};
  if (av_->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(c->priv_data, "aac_coder", kCoder, 0);
  check(avcodec_open2(c, aac, nullptr), "cannot start the AAC encoder");

  av_->audio = not_null(avformat_new_stream(av_->format, nullptr));
  check(avcodec_parameters_from_context(av_->audio->codecpar, c), "cannot set up the audio stream");
  av_->audio->time_base = c->time_base;

  AVStream* cover = nullptr;
  if (tags.cover_jpeg && !tags.cover_jpeg->empty()) {
    cover = not_null(avformat_new_stream(av_->format, nullptr));
    cover->disposition = AV_DISPOSITION_ATTACHED_PIC;
    cover->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    cover->codecpar->codec_id = AV_CODEC_ID_MJPEG;
    if (const auto size = image_size(*tags.cover_jpeg)) {
      cover->codecpar->width = size->width;
      cover->codecpar->height = size->height;
    }
  }

  av_dict_set(&av_->format->metadata, "title", tags.title.c_str(), 0);
  av_dict_set(&av_->format->metadata, "artist", tags.author.c_str(), 0);
  av_dict_set(&av_->format->metadata, "album", tags.title.c_str(), 0);

  check(avio_open(&av_->format->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot create the audiobook");
  check(avformat_write_header(av_->format, nullptr), "cannot write the audiobook");
  av_->header_written = true;

  if (cover) {
    AVPacket* pic = not_null(av_packet_alloc());
    const int rc = av_new_packet(pic, static_cast<int>(tags.cover_jpeg->size()));
    if (rc >= 0) {
      std::copy(tags.cover_jpeg->begin(), tags.cover_jpeg->end(), reinterpret_cast<char*>(pic->data));
      pic->stream_index = cover->index;
      pic->flags |= AV_PKT_FLAG_KEY;
    }
    const int written = rc < 0 ? rc : av_write_frame(av_->format, pic);
    av_packet_free(&pic);
    check(written, "cannot store the cover in the audiobook");
  }

  av_->frame = not_null(av_frame_alloc());
  av_->packet = not_null(av_packet_alloc());
  pending_.reserve(static_cast<std::size_t>(c->frame_size) * 2);
}

M4bWriter::~M4bWriter() = default;

void M4bWriter::append(const std::int16_t* samples, std::size_t count) {
  const auto frame_size = static_cast<std::size_t>(av_->codec->frame_size);
  for (std::size_t i = 0; i < count; ++i) {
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
    av_frame_unref(f);
    f->format = c->sample_fmt;
    f->sample_rate = c->sample_rate;
    check(av_channel_layout_copy(&f->ch_layout, &c->ch_layout), "out of memory");
    f->nb_samples = static_cast<int>(pending_.size());
    check(av_frame_get_buffer(f, 0), "out of memory");
    std::copy(pending_.begin(), pending_.end(), reinterpret_cast<float*>(f->data[0]));
    f->pts = static_cast<std::int64_t>(samples_sent_);
    samples_sent_ += pending_.size();
    pending_.clear();
    check(avcodec_send_frame(c, f), "the AAC encoder failed");
  }
  if (flush) check(avcodec_send_frame(c, nullptr), "the AAC encoder failed");
  _drain();
}

void M4bWriter::_drain() {
  for (;;) {
    const int rc = avcodec_receive_packet(av_->codec, av_->packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
    check(rc, "the AAC encoder failed");
    av_packet_rescale_ts(av_->packet, av_->codec->time_base, av_->audio->time_base);
    av_->packet->stream_index = av_->audio->index;
    audio_bytes_ += static_cast<std::uint64_t>(av_->packet->size);
    // Written as it comes, not through the interleaver: the cover stream has
    // no packet after the first, so the interleaver would hold every audio
    // packet in memory until the end.
    check(av_write_frame(av_->format, av_->packet), "cannot write the audiobook");
  }
}

void M4bWriter::finish(const std::vector<ChapterMark>& chapters) {
  _encode(true);

  AVFormatContext* f = av_->format;
  const double total_sec = static_cast<double>(samples_in_) / kSampleRate;
  if (!attach_chapter_marks(f, chapters, total_sec)) throw M4bWriteError("out of memory");
  // Chapters that arrive after the header are written with the index, as a
  // chapter track and a "chpl" list.
  check(av_write_trailer(f), "cannot finish the audiobook");
  check(avio_closep(&f->pb), "cannot finish the audiobook");
}

}  // namespace owlore
