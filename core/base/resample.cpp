/*
 * Converts 16-bit mono signals between sample rates with libsoxr and mixes interleaved channels
 * down to one. push() feeds a signal piece by piece, finish() drains what the filter still holds,
 * and convert() runs both over a whole signal. Two flags carry the state between calls: open_
 * lasts from a signal's first push() to its finish(), and used_ stays set once a signal has gone
 * in, so that push() can tell when a new converter is due.
 */
#include "core/base/resample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace owlore {

namespace {

soxr* make_converter(int in_rate, int out_rate) {
  // Speech synthesised at 16 bits gains nothing from a 20-bit filter, and
  // dither would turn its digital silence into faint noise.
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
  soxr_error_t error = nullptr;
  soxr* converter = soxr_create(in_rate, out_rate, 1, &error, &io, &quality, nullptr);
  if (error) throw std::runtime_error(std::string("resampling failed: ") + error);
  return converter;
}

}  // namespace

// Equal rates leave soxr_ null, which the other methods take as the sign to pass samples through
// unconverted.
Resampler::Resampler(int in_rate, int out_rate) : in_rate_(in_rate), out_rate_(out_rate) {
  if (in_rate != out_rate) soxr_ = make_converter(in_rate, out_rate);
}

Resampler::~Resampler() { soxr_delete(soxr_); }

void Resampler::push(const std::int16_t* samples, std::size_t count, std::vector<std::int16_t>& out) {
  if (!soxr_) {
    out.insert(out.end(), samples, samples + count);
    return;
  }
  if (!open_ && used_) {
    // A converter that has flushed one signal is not fit for the next.
    soxr* fresh = make_converter(in_rate_, out_rate_);
    // The old converter goes only once the new one exists, so a throw from make_converter() leaves
    // soxr_ valid.
    soxr_delete(soxr_);
    soxr_ = fresh;
  }
  used_ = open_ = true;
  // From 22050 to 24000 Hz the ratio is about 1.088, so 1000 samples get room for 1089 + 1 = 1090.
  const double ratio = static_cast<double>(out_rate_) / in_rate_;
  while (count > 0) {
    // Room for all that the input can give, so that libsoxr takes it all.
    const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(count) * ratio)) + 1;
    const std::size_t before = out.size();
    out.resize(before + room);
    std::size_t taken = 0, given = 0;
    const soxr_error_t error = soxr_process(soxr_, samples, count, &taken, out.data() + before, room, &given);
    // Cut back before the error test, so that out keeps no unwritten tail even when this throws.
    out.resize(before + given);
    if (error) throw std::runtime_error(std::string("resampling failed: ") + error);
    // Without progress count would never fall and the loop would not end.
    if (taken == 0 && given == 0) throw std::runtime_error("resampling failed: the converter took nothing");
    samples += taken;
    count -= taken;
  }
}

void Resampler::finish(std::vector<std::int16_t>& out) {
  if (!soxr_ || !open_) return;
  open_ = false;
  constexpr std::size_t kRoom = 4096;
  for (;;) {
    const std::size_t before = out.size();
    out.resize(before + kRoom);
    std::size_t given = 0;
    // A null input tells libsoxr that the signal has ended; the calls repeat until one gives
    // nothing.
    const soxr_error_t error = soxr_process(soxr_, nullptr, 0, nullptr, out.data() + before, kRoom, &given);
    out.resize(before + given);
    if (error) throw std::runtime_error(std::string("resampling failed: ") + error);
    if (given == 0) return;
  }
}

// Expects no signal under way, since the first push() here would continue it.
std::vector<std::int16_t> Resampler::convert(const std::vector<std::int16_t>& samples) {
  if (!soxr_ || samples.empty()) return samples;
  std::vector<std::int16_t> out;
  out.reserve(static_cast<std::size_t>(std::ceil(samples.size() * (static_cast<double>(out_rate_) / in_rate_))) + 1);
  constexpr std::size_t kPiece = 8192;
  for (std::size_t at = 0; at < samples.size(); at += kPiece) {
    push(samples.data() + at, std::min(kPiece, samples.size() - at), out);
  }
  finish(out);
  return out;
}

std::vector<std::int16_t> mix_to_mono(std::vector<std::int16_t> interleaved, int channels) {
  if (channels <= 1) return interleaved;
  // The division drops an incomplete last frame: 7 samples of 2 channels give 3 frames.
  std::vector<std::int16_t> mono(interleaved.size() / static_cast<std::size_t>(channels));
  for (std::size_t f = 0; f < mono.size(); ++f) {
    long sum = 0;
    for (int c = 0; c < channels; ++c) sum += interleaved[f * static_cast<std::size_t>(channels) + c];
    // Rounds towards zero: 3 and -4 sum to -1 and give 0.
    mono[f] = static_cast<std::int16_t>(sum / channels);
  }
  return mono;
}

}  // namespace owlore
