/*
 * Builds the 44-byte PCM WAV header in memory from the format and data size after checking that
 * every field fits its width, then writes the header and samples with stdio and removes the file
 * if any write or the close fails.
 */
#include "WavFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace beamora::sim {

namespace {

constexpr size_t kHeaderSize = 44;

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool WriteWav(const std::string& path, uint16_t channels, uint32_t rate, uint16_t bits,
              const std::vector<uint8_t>& pcm, std::string* error) {
  // bits must be 8, 16, 24 or 32: whole bytes up to 32.
  if (channels == 0 || rate == 0 || bits == 0 || bits % 8 != 0 || bits > 32) {
    *error = "cannot describe " + std::to_string(channels) + " channels at " +
             std::to_string(rate) + " Hz, " + std::to_string(bits) + " bits as WAV";
    return false;
  }
  // Example: 2 channels of 16 bits give 4-byte frames; at 48000 Hz byteRate is then 192000.
  const uint32_t frameBytes = uint32_t{channels} * (bits / 8u);
  // The RIFF size counts everything after its own field: 36 header bytes and the data.
  if (pcm.size() > std::numeric_limits<uint32_t>::max() - (kHeaderSize - 8)) {
    *error = "too much sound for one WAV file (" + std::to_string(pcm.size()) + " bytes)";
    return false;
  }
  // The check above keeps the size within 4294967295 - 36, so it fits in 32 bits and 36 +
  // dataBytes cannot wrap.
  const auto dataBytes = static_cast<uint32_t>(pcm.size());
  // Computed in 64 bits so the product can be checked before it goes into a 32-bit field.
  const uint64_t byteRate = uint64_t{rate} * frameBytes;
  if (byteRate > std::numeric_limits<uint32_t>::max()) {
    *error = "rate " + std::to_string(rate) + " Hz is too high for a WAV header";
    return false;
  }
  uint8_t h[kHeaderSize];
  std::memcpy(h, "RIFF", 4);
  PutLe32(h + 4, static_cast<uint32_t>(kHeaderSize - 8) + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 16);  // size of the fmt chunk
  PutLe16(h + 20, 1);   // integer PCM
  PutLe16(h + 22, channels);
  PutLe32(h + 24, rate);
  PutLe32(h + 28, static_cast<uint32_t>(byteRate));
  PutLe16(h + 32, static_cast<uint16_t>(frameBytes));
  PutLe16(h + 34, bits);
  std::memcpy(h + 36, "data", 4);
  PutLe32(h + 40, dataBytes);

  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // Cleared so a stale errno is not reported; it is captured right after the writes because fclose
  // may change it.
  errno = 0;
  bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h &&
            (pcm.empty() || std::fwrite(pcm.data(), 1, pcm.size(), f) == pcm.size());
  const int writeErrno = errno;
  // fclose runs even after a failed write, so the handle is released; its own failure also fails
  // the call.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    *error = "cannot write " + path + ": " + std::strerror(writeErrno != 0 ? writeErrno : errno);
    // A file that was not written completely is removed rather than left behind.
    std::remove(path.c_str());
  }
  return ok;
}

}  // namespace beamora::sim
