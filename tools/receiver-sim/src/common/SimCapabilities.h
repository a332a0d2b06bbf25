#pragma once
// The simulated receiver's capability answer (0x81): screen, image and volume facts, the three
// feature-flag bytes, the accepted image codings and the carried tail, written as a receiver
// sends it.

#include <cstdint>
#include <string>

#include "SimTypes.h"

namespace beamora::sim {

struct SimCapabilities {
  uint16_t width = 1920, height = 1080;
  uint8_t bpp = 32;
  std::string pixel_format = "888";
  uint16_t image_width = 1920, image_height = 1080;
  uint8_t image_abpp = 24;
  uint8_t flags1 = 0, flags2 = 0, flags3 = 0;
  uint8_t abpp = 24;
  uint8_t mode = 0;
  uint8_t fps = 30;
  uint8_t max_volume = 100, current_volume = 50;
  Bytes codings{2, 4, 7};
  uint8_t single = 0;
  uint8_t entries = 0;  // 20-byte records (filled with their index)
  Bytes tail;           // the 256 bytes carried at the end (cut or zero-filled to 256)

  Bytes ToBytes() const;
  // One "key = value" setting (width, height, bpp, pixel_format, flags1..3, fps, mode,
  // max_volume, current_volume, codings (hex), entries, tail (hex)). False on an unknown key or bad
  // value.
  bool Set(std::string_view key, std::string_view value);
};

}  // namespace beamora::sim
