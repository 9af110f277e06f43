/*
 * Streams samples into one RF64 file through a libsndfile handle that the constructor opens and
 * that close() or the destructor gives back; a null handle marks the recording as closed.
 */
#include "core/export/combined_recording.h"

#include <stdexcept>
#include <string>

namespace owlore {

CombinedRecording::CombinedRecording(const std::filesystem::path& path) {
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file_) throw std::runtime_error("cannot open " + path.string() + ": " + sf_strerror(nullptr));
}

CombinedRecording::~CombinedRecording() {
  if (file_) sf_close(file_);
}

void CombinedRecording::append(const std::int16_t* samples, std::size_t count) {
  if (!file_) throw std::runtime_error("the combined recording is closed");
  const sf_count_t written = sf_write_short(file_, samples, static_cast<sf_count_t>(count));
  if (written != static_cast<sf_count_t>(count)) {
    throw std::runtime_error(std::string("cannot append to the combined recording: ") + sf_strerror(file_));
  }
}

void CombinedRecording::close() {
  if (!file_) return;
  const int rc = sf_close(file_);
  // Cleared before the result is checked, so that neither the throw below nor a second close()
  // lets the destructor close the handle twice.
  file_ = nullptr;
  if (rc != 0) throw std::runtime_error(std::string("cannot close the combined recording: ") + sf_error_number(rc));
}

}  // namespace owlore
