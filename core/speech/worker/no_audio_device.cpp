// espeak-ng's audio device layer (pcaudiolib's interface), replaced by one
// without a device. The worker only ever retrieves samples, yet espeak-ng
// creates its device object while it starts, and pcaudiolib's PulseAudio
// backend then creates directories in the home and temporary directories
// and looks for a sound server. Linking espeak-ng statically against these
// definitions keeps the sound system out of the process altogether.
#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {

struct audio_object;

audio_object* create_audio_device_object(const char*, const char*, const char*) { return nullptr; }
int audio_object_open(audio_object*, int, std::uint32_t, std::uint8_t) { return ENODEV; }
void audio_object_close(audio_object*) {}
void audio_object_destroy(audio_object*) {}
int audio_object_write(audio_object*, const void*, std::size_t) { return ENODEV; }
int audio_object_drain(audio_object*) { return 0; }
int audio_object_flush(audio_object*) { return 0; }
const char* audio_object_strerror(audio_object*, int) { return "no audio device"; }
}
