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

namespace {

M4bAudio audio_of(const AacFormat& format) {
  M4bAudio audio;
  audio.sample_rate = format.sample_rate;
  audio.frame_size = format.frame_size;
  audio.priming = format.priming;
  audio.bit_rate = format.bit_rate;
  audio.decoder_config = format.decoder_config;
  return audio;
}

}  // namespace

M4bWriter::M4bWriter(const std::filesystem::path& path, const Tags& tags, const Encoding& encoding)
    : encoding_(encoding), encoders_(std::make_unique<AacSegmentEncoders>(encoding.workers)), tags_(tags) {
  frame_ = static_cast<std::uint64_t>(encoders_->format().frame_size);
  file_ = std::make_unique<M4bFile>(path, audio_of(encoders_->format()));
  encoding_.min_segment = std::max(encoding_.min_segment, frame_);
  encoding_.max_segment = std::max(encoding_.max_segment, encoding_.min_segment);
}

M4bWriter::M4bWriter(const std::filesystem::path& path, const Tags& tags, const Encoding& encoding,
                     const Checkpoint& at, const std::vector<std::uint16_t>& packet_sizes)
    : encoding_(encoding), encoders_(std::make_unique<AacSegmentEncoders>(encoding.workers)), tags_(tags) {
  frame_ = static_cast<std::uint64_t>(encoders_->format().frame_size);
  if (packet_sizes.size() != at.packets || at.segment_start % frame_ != 0 || at.held_from > at.segment_start ||
      at.segment_start > at.samples_in || at.held.size() != at.samples_in - at.held_from ||
      at.segment_start != static_cast<std::uint64_t>(at.packets) * frame_) {
    throw M4bWriteError("the unfinished audiobook does not match its journal");
  }
  file_ = std::make_unique<M4bFile>(path, audio_of(encoders_->format()), at.file_bytes, packet_sizes);
  encoding_.min_segment = std::max(encoding_.min_segment, frame_);
  encoding_.max_segment = std::max(encoding_.max_segment, encoding_.min_segment);
  segment_start_ = at.segment_start;
  samples_in_ = at.samples_in;
  held_from_ = at.held_from;
  held_ = at.held;
  for (const std::uint16_t size : packet_sizes) audio_bytes_ += size;
}

const std::vector<std::uint16_t>& M4bWriter::packet_sizes() const { return file_->packet_sizes(); }

M4bWriter::~M4bWriter() = default;

void M4bWriter::append(const std::int16_t* samples, std::size_t count) {
  held_.insert(held_.end(), samples, samples + count);
  samples_in_ += count;
  _submit_ready();
}

bool M4bWriter::mark_pause() {
  const bool cut = segment_end_ == 0 && samples_in_ - segment_start_ >= encoding_.min_segment;
  if (cut) {
    _cut_at(samples_in_);
    if (on_checkpoint) {
      // What the next segment will need once this one is gone: its lead-in
      // and the rest of this pause.
      Checkpoint at;
      at.segment_start = segment_end_;
      at.samples_in = samples_in_;
      at.held_from = segment_end_ - std::min(segment_end_, kLeadInFrames * frame_);
      at.held.assign(held_.begin() + static_cast<std::ptrdiff_t>(at.held_from - held_from_), held_.end());
      cut_ = std::move(at);
    }
  }
  _submit_ready();
  return cut;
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
  // A segment cut at max_segment ends in the middle of a sentence: no
  // export can go on from there.
  const bool at_pause = !last && cut_ && cut_->segment_start == segment_end_;
  in_flight_.push_back(at_pause ? std::move(cut_) : std::nullopt);
  cut_.reset();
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
  if (in_flight_.empty()) return;
  std::optional<Checkpoint> done = std::move(in_flight_.front());
  in_flight_.pop_front();
  if (!done || !on_checkpoint) return;
  file_->sync();
  done->file_bytes = file_->position();
  done->packets = file_->packet_sizes().size();
  on_checkpoint(*done);
}

void M4bWriter::finish(const std::vector<ChapterMark>& chapters) {
  // A cut whose look-ahead never came is dropped: the rest is one segment.
  segment_end_ = 0;
  cut_.reset();
  _submit(samples_in_, true);
  while (encoders_->in_flight() > 0) _write(encoders_->take());
  held_ = {};
  file_->finish(samples_in_, chapters, tags_);
}

}  // namespace owlore
