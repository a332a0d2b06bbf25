#pragma once
// A record stream from the sound server: 16-bit little-endian PCM from a source, read in blocks
// of a fixed size. The default source name records what the default sink plays (its monitor),
// which PulseAudio and PipeWire's Pulse server both understand.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct pa_simple;

namespace beamora::audio {

inline constexpr char kDefaultSinkMonitor[] = "@DEFAULT_MONITOR@";

class PulseRecorder {
 public:
  ~PulseRecorder();
  PulseRecorder(const PulseRecorder&) = delete;
  PulseRecorder& operator=(const PulseRecorder&) = delete;

  // Opens the stream as client_name; fragment_bytes is how much the server hands over at once
  // (the latency of a read). Null with *error (a PA_ERR_* number) when no server answers or the
  // source does not exist.
  static std::unique_ptr<PulseRecorder> Open(const char* client_name, const std::string& source,
                                             uint32_t rate, uint8_t channels,
                                             uint32_t fragment_bytes, int* error);

  // Blocks until bytes have been recorded into data. 0 or a PA_ERR_* number.
  int Read(void* data, size_t bytes);

 private:
  PulseRecorder() = default;
  pa_simple* stream_ = nullptr;
};

}  // namespace beamora::audio
