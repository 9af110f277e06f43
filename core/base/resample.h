// Sample-rate conversion of 16-bit mono audio (libsoxr).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct soxr;

namespace owlore {

// Converts signals from one rate to another, whole or as they come. The
// converter's filters are designed when it is made, which costs more than
// converting a sentence: a speech worker makes its converters once, before
// it forks, so that every fork converts with them as they are. The first
// signal in a process (or a fork) starts from that state; a later one starts
// with a new converter, which designs the filters again. Either way the
// output depends on the signal only, however it is cut into pieces.
//
// A signal given in pieces keeps the converter's buffers small: given whole,
// libsoxr would hold all of it as floating point, twice.
//
// Not for use from two threads at once.
class Resampler {
 public:
  // Throws std::runtime_error when libsoxr refuses the rates.
  Resampler(int in_rate, int out_rate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  int in_rate() const { return in_rate_; }
  int out_rate() const { return out_rate_; }

  // Appends to out what the next count samples of the signal give so far.
  // Throws std::runtime_error when the converter fails.
  void push(const std::int16_t* samples, std::size_t count, std::vector<std::int16_t>& out);
  // Appends the end of the signal (what the filter still holds) to out. The
  // next push() begins a new signal.
  void finish(std::vector<std::int16_t>& out);

  // A whole signal; returns the input unchanged when the rates are equal.
  std::vector<std::int16_t> convert(const std::vector<std::int16_t>& samples);

 private:
  int in_rate_;
  int out_rate_;
  soxr* soxr_ = nullptr;
  bool used_ = false;  // soxr_ has taken a signal since it was made
  bool open_ = false;  // a signal is under way
};

// Averages interleaved frames of `channels` channels into one channel.
std::vector<std::int16_t> mix_to_mono(std::vector<std::int16_t> interleaved, int channels);

}  // namespace owlore
