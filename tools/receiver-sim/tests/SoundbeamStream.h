#pragma once
// Hand-made Soundbeam streams for the sound port's tests: the stream header, packets, and a
// sine tone cut into packets as a sender would send it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "soundbeam/SoundbeamWire.h"

namespace beamora::sim::test {

inline std::vector<uint8_t> StreamHeader(uint16_t channels = 2, uint32_t rate = 44100,
                                         uint16_t bits = 16, char first = 'S') {
  std::vector<uint8_t> h(soundbeam::kStreamHeaderSize, 0);
  std::memcpy(h.data(), soundbeam::kMagic, 4);
  h[0] = static_cast<uint8_t>(first);
  soundbeam::PutU16(&h[4], soundbeam::kVersion);
  soundbeam::PutU16(&h[6], channels);
  soundbeam::PutU32(&h[8], rate);
  soundbeam::PutU16(&h[12], bits);
  return h;
}

// length overrides the PCM length the head announces.
inline std::vector<uint8_t> Packet(uint32_t sequence, uint32_t ms, const std::vector<uint8_t>& pcm,
                                   uint32_t length = 0xFFFFFFFF) {
  std::vector<uint8_t> p(soundbeam::kPacketHeadSize);
  soundbeam::PutU32(&p[0], sequence);
  soundbeam::PutU32(&p[4], ms);
  soundbeam::PutU32(&p[8], length == 0xFFFFFFFF ? static_cast<uint32_t>(pcm.size()) : length);
  p.insert(p.end(), pcm.begin(), pcm.end());
  return p;
}

// frames of a sine at hz on every channel, 16-bit little-endian, interleaved.
inline std::vector<uint8_t> Tone(double hz, uint32_t rate, uint16_t channels, size_t frames) {
  std::vector<uint8_t> pcm;
  pcm.reserve(frames * channels * 2);
  for (size_t i = 0; i < frames; ++i) {
    const auto v =
        static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    for (uint16_t c = 0; c < channels; ++c) {
      pcm.push_back(static_cast<uint8_t>(v & 0xFF));
      pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
  }
  return pcm;
}

// The stream header, then pcm in packets of 100 ms numbered from 0.
inline std::vector<uint8_t> ToneStream(const std::vector<uint8_t>& pcm, uint32_t rate,
                                       uint16_t channels) {
  std::vector<uint8_t> bytes = StreamHeader(channels, rate);
  const size_t step = rate / 10 * channels * 2u;
  uint32_t sequence = 0;
  for (size_t at = 0; at < pcm.size(); at += step, ++sequence) {
    const size_t end = std::min(pcm.size(), at + step);
    const auto p = Packet(sequence, sequence * 100,
                          std::vector<uint8_t>(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                                               pcm.begin() + static_cast<std::ptrdiff_t>(end)));
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  return bytes;
}

}  // namespace beamora::sim::test
