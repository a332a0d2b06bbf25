#pragma once
// A RIFF/WAVE file of integer PCM as the receiver heard it, so a person (or a test) can listen
// to or measure what a sender projected.

#include <cstdint>
#include <string>
#include <vector>

namespace beamora::sim {

// Writes pcm (interleaved little-endian samples of bits each) behind a 44-byte PCM header
// (all fields little-endian). False with the reason in *error when the format cannot be
// described (no channels, no rate, bits not a whole number of bytes, data past the 4 GiB a
// RIFF size can hold) or the file cannot be written; a partly written file is removed.
bool WriteWav(const std::string& path, uint16_t channels, uint32_t rate, uint16_t bits,
              const std::vector<uint8_t>& pcm, std::string* error);

}  // namespace beamora::sim
