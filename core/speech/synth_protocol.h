// The conversation between the engine and its synthesis workers: one request,
// one response, each a length-prefixed message on a pipe. Both sides are
// processes of this application built from the same sources, so the layout
// is private and fixed (native byte order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace owlore::synth {

enum class Op : std::uint8_t {
  voices = 'V',    // the voices the worker offers
  speak = 'S',     // text into 24 kHz samples
  phonemes = 'P',  // espeak-ng's phoneme transcription of text, as it would speak it
};

struct Request {
  Op op = Op::speak;
  std::string voice;  // VoiceInfo::id
  int wpm = 175;      // words per minute
  std::string text;
};

struct VoiceInfo {
  std::string id;         // "gmw/en-US", "flite/slt"
  std::string name;       // "espeak-ng: English (America) (en-us)"
  std::string languages;  // language codes, blank-separated, the main one first: "cmn zh-cmn zh"
  bool operator==(const VoiceInfo&) const = default;
};

struct Response {
  bool ok = false;
  std::string error;             // when !ok
  std::vector<std::int16_t> samples;  // speak: mono, 24000 Hz
  std::vector<VoiceInfo> voices;      // voices
  std::string text;                   // phonemes
};

inline constexpr int kSampleRate = 24000;

// Each returns false when the pipe broke or ended mid-message.
bool write_request(int fd, const Request& request);
std::optional<Request> read_request(int fd);
bool write_response(int fd, const Response& response);
std::optional<Response> read_response(int fd);

}  // namespace owlore::synth
