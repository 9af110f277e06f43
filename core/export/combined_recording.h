// The export's combined recording: one RF64 WAV file (16-bit PCM, 24000 Hz,
// mono) that grows sentence by sentence through libsndfile. RF64 keeps
// recordings past 4 GiB (about 24.8 hours) valid.
//
// Owned by one thread. Every failure throws std::runtime_error carrying
// libsndfile's message.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace owlore {

class CombinedRecording {
 public:
  static constexpr int kSampleRate = 24000;

  // Creates or empties the file at path.
  explicit CombinedRecording(const std::filesystem::path& path);
  ~CombinedRecording();  // closes without reporting, if close() was not called
  CombinedRecording(const CombinedRecording&) = delete;
  CombinedRecording& operator=(const CombinedRecording&) = delete;

  void append(const std::int16_t* samples, std::size_t count);

  // Completes the header. The recording takes no more samples afterwards.
  void close();

 private:
  SNDFILE* file_ = nullptr;
};

}  // namespace owlore
