// core/speech: turning text into samples. SpeechEngine (this header) and its
// two engines, MacEngine (say) and EspeakEngine, whose synthesis runs in a
// pool of worker processes (speech/worker, a program of its own over
// owlore_base); the automatic voice's choice by script and language. It
// stands on core/base and core/system only.
//
// The speech engine interface: the only place where text becomes audio.
//
// Every operation may be called from any thread, and calls may overlap: each
// works on temporary files of its own.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/system/cancel.h"

namespace owlore {

struct VoiceEntry {
  std::string id;    // what the speech command takes as its voice
  std::string name;  // display name
  std::string type;  // "local"
  bool operator==(const VoiceEntry&) const = default;
};

// The languages an automatic voice reads a book in (book_language in
// core/speech/voice_choice.h).
struct BookLanguage {
  // The book's own: the declared one (dc:language, "" when none) unless its
  // letters say otherwise. Latin script is read in it, and it narrows the
  // scripts that several languages share.
  std::string language;
  // The language of its Han characters where its letters decide it whatever
  // the label ("ja" in a book whose kanji stand among kana), else "".
  std::string han = {};
  bool operator==(const BookLanguage&) const = default;
};

// Failure of an engine operation that is reported to its caller.
class SpeechError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;

  // Never empty, never throws.
  virtual std::vector<VoiceEntry> get_voices() = 0;

  // Speaks text into a new temporary play file and returns its path; the
  // caller owns and deletes it. Throws SpeechError, or Cancelled once cancel
  // is cancelled (the synthesis under way is abandoned), and then leaves no
  // file behind.
  virtual std::string generate_play_file(const std::string& text, const std::string& voice_id, double rate_val,
                                         const CancelToken& cancel = {}) = 0;

  // Speaks text of any length into output_path as headerless signed 16-bit
  // little-endian mono samples at 24000 Hz, in 800-code-point chunks. A chunk
  // that cannot be spoken is logged and left out. Throws SpeechError only when
  // output_path or a temporary file cannot be created. Stops once cancel is
  // cancelled, at the latest after the chunk under way, and throws
  // Cancelled; output_path then holds what was written.
  virtual void generate_raw_file(const std::string& text, const std::string& voice_id, double rate_val,
                                 const std::string& output_path, const CancelToken& cancel = {}) = 0;

  // The samples generate_raw_file would write, in memory: signed 16-bit mono
  // at 24000 Hz. Same chunking, retries, logging and failures, and the same
  // cancel. The default goes through generate_raw_file and a temporary file;
  // engines that synthesize in-process override it.
  virtual std::vector<int16_t> synthesize(const std::string& text, const std::string& voice_id, double rate_val,
                                          const CancelToken& cancel = {});

  // The open book's languages, which an engine with an automatic voice
  // reads it in. Engines without one ignore them.
  virtual void set_book_language(const BookLanguage& /*language*/) {}
};

// 175 x rate_val, truncated toward zero.
int words_per_minute(double rate_val);

}  // namespace owlore
