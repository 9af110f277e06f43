// The conversation between the engine and its synthesis workers: one request,
// one response, each a length-prefixed message on a pipe. Both sides are
// processes of this application built from the same sources, so the layout
// is private and fixed (native byte order).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace owlore::synth {

enum class Op : std::uint8_t {
  voices = 'V',    // the voices the worker offers
  speak = 'S',     // text into 24 kHz samples
  phonemes = 'P',  // espeak-ng's phoneme transcription of text, as it would speak it
  heard = 'H',     // the text exactly as the voice's synthesizer receives it, readings applied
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
  std::string text;                   // phonemes, heard
};

inline constexpr int kSampleRate = 24000;

// The longest a worker lets one utterance (speak or phonemes) run before it
// gives the utterance up and answers with a failure: a fixed part and a part
// per byte of text, because a play file is spoken from one whole sentence,
// and a sentence (cut only at its end punctuation and line breaks) has no
// upper length; novels hold sentences of tens of thousands of characters.
//
// Measured with the worker on a 2-core machine at a load of 4.5: 800 code
// points at the slowest speed (87 words per minute) took 2.3 s with flite's
// awb and rms voices, the slowest, 0.3 s with espeak-ng's English, 0.9 s
// with its Japanese (2400 bytes); that is 3 ms per byte at most. The limit
// allows ten times that, 30 ms per byte, on top of 20 s: 44 s for an 800
// code point chunk of the export, 140 s for a 4000-character sentence.
inline constexpr std::chrono::seconds kUtteranceBaseLimit{20};
inline constexpr std::chrono::milliseconds kUtteranceLimitPerByte{30};
std::chrono::seconds utterance_limit(const Request& request);

// Called before every read of a message's bytes: waits until fd can be read
// or has ended, and returns true; false gives the message up.
using WaitReadable = std::function<bool(int fd)>;

// Each returns false when the pipe broke or ended mid-message (or the wait
// gave the message up).
bool write_request(int fd, const Request& request);
std::optional<Request> read_request(int fd);
bool write_response(int fd, const Response& response);
std::optional<Response> read_response(int fd, const WaitReadable& wait = {});

}  // namespace owlore::synth
