/*
 * Wraps a pa_simple record stream. Open builds a 16-bit little-endian sample spec and buffer
 * attributes in which only fragsize is chosen, opens the stream and gives it to a new
 * PulseRecorder, whose destructor frees it. Read blocks until the requested bytes are filled.
 */
#include "beamora/audio/PulseRecorder.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace beamora::audio {

PulseRecorder::~PulseRecorder() {
  if (stream_ != nullptr) pa_simple_free(stream_);
}

std::unique_ptr<PulseRecorder> PulseRecorder::Open(const char* client_name,
                                                   const std::string& source, uint32_t rate,
                                                   uint8_t channels, uint32_t fragment_bytes,
                                                   int* error) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = rate;
  spec.channels = channels;
  pa_buffer_attr attr{};
  // -1 leaves each of these to the server; only fragsize, the size of each hand-over, is set.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = fragment_bytes;
  int err = 0;
  // An empty source name becomes null, the server's default source.
  pa_simple* stream = pa_simple_new(nullptr, client_name, PA_STREAM_RECORD,
                                    source.empty() ? nullptr : source.c_str(), "record", &spec,
                                    nullptr, &attr, &err);
  if (stream == nullptr) {
    // A failure that left err at 0 still reports PA_ERR_UNKNOWN, so a failed open never reads as
    // 0.
    if (error != nullptr) *error = err != 0 ? err : PA_ERR_UNKNOWN;
    return nullptr;
  }
  std::unique_ptr<PulseRecorder> recorder(new PulseRecorder());
  recorder->stream_ = stream;
  return recorder;
}

int PulseRecorder::Read(void* data, size_t bytes) {
  int err = 0;
  return pa_simple_read(stream_, data, bytes, &err) < 0 ? (err != 0 ? err : PA_ERR_UNKNOWN) : 0;
}

}  // namespace beamora::audio
