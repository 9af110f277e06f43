#include "core/export/m4b_writer.h"

#include <algorithm>

namespace owlore {

namespace {

// Frames encoded before a segment's first packet and after its last. Both
// are measured: with fewer than two frames after it, the last packet no
// longer matches the next segment's first, and a lead-in of eight frames
// gives joins whose error is that of the codec anywhere else.
constexpr std::uint64_t kLeadInFrames = 8;
constexpr std::uint64_t kLookAheadFrames = 2;

}  // namespace

M4bWriter::M4bWriter(const std::filesystem::path& path, const Tags& tags, const Encoding& encoding)
    : encoding_(encoding), encoders_(std::make_unique<AacSegmentEncoders>(encoding.workers)), tags_(tags) {
  const AacFormat& format = encoders_->format();
  frame_ = static_cast<std::uint64_t>(format.frame_size);
  M4bAudio audio;
  audio.sample_rate = format.sample_rate;
  audio.frame_size = format.frame_size;
  audio.priming = format.priming;
  audio.bit_rate = format.bit_rate;
  audio.decoder_config = format.decoder_config;
  file_ = std::make_unique<M4bFile>(path, std::move(audio));
  encoding_.min_segment = std::max(encoding_.min_segment, frame_);
  encoding_.max_segment = std::max(encoding_.max_segment, encoding_.min_segment);
}

M4bWriter::~M4bWriter() = default;

void M4bWriter::append(const std::int16_t* samples, std::size_t count) {
  held_.insert(held_.end(), samples, samples + count);
  samples_in_ += count;
  _submit_ready();
}

void M4bWriter::mark_pause() {
  if (segment_end_ == 0 && samples_in_ - segment_start_ >= encoding_.min_segment) _cut_at(samples_in_);
  _submit_ready();
}

// The segment ends at the start of the frame that holds end.
void M4bWriter::_cut_at(std::uint64_t end) { segment_end_ = end / frame_ * frame_; }

// Hands every segment whose end and look-ahead are in to the encoders, and
// writes whatever packets are ready.
void M4bWriter::_submit_ready() {
  for (;;) {
    if (segment_end_ == 0 && samples_in_ - segment_start_ >= encoding_.max_segment) {
      _cut_at(segment_start_ + encoding_.max_segment);
    }
    if (segment_end_ == 0 || samples_in_ < segment_end_ + kLookAheadFrames * frame_) break;
    _submit(segment_end_ + kLookAheadFrames * frame_, false);
  }
  while (encoders_->ready()) _write(encoders_->take());
}

void M4bWriter::_submit(std::uint64_t end, bool last) {
  // Room for this one: the oldest is waited for while the window is full.
  while (encoders_->in_flight() > encoders_->worker_count()) _write(encoders_->take());
  const std::uint64_t from = segment_start_ - std::min(segment_start_, kLeadInFrames * frame_);
  AacSegment segment;
  segment.samples.assign(held_.begin() + static_cast<std::ptrdiff_t>(from - held_from_),
                         held_.begin() + static_cast<std::ptrdiff_t>(end - held_from_));
  segment.lead_in_packets = (segment_start_ - from) / frame_;
  if (!last) segment.packets = (segment_end_ - segment_start_) / frame_;
  encoders_->submit(std::move(segment));
  if (last) return;

  // The next segment needs its lead-in from what is held; the rest goes.
  segment_start_ = segment_end_;
  segment_end_ = 0;
  const std::uint64_t keep_from = segment_start_ - std::min(segment_start_, kLeadInFrames * frame_);
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(keep_from - held_from_));
  held_from_ = keep_from;
}

void M4bWriter::_write(const AacPackets& packets) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(packets.bytes.data());
  for (const std::uint32_t size : packets.sizes) {
    file_->write_packet(data, size);
    data += size;
  }
  audio_bytes_ += packets.bytes.size();
}

void M4bWriter::finish(const std::vector<ChapterMark>& chapters) {
  // A cut whose look-ahead never came is dropped: the rest is one segment.
  segment_end_ = 0;
  _submit(samples_in_, true);
  while (encoders_->in_flight() > 0) _write(encoders_->take());
  held_ = {};
  file_->finish(samples_in_, chapters, tags_);
}

}  // namespace owlore
