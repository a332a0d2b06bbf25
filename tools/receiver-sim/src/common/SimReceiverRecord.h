#pragma once
// The 128-byte "KVPP" record the simulated receiver announces: built from named fields, written
// big-endian as a real receiver sends it (discovery answer and the 0x91 answer).

#include <cstdint>
#include <map>
#include <string>

#include "SimTypes.h"

namespace beamora::sim {

struct SimReceiverRecord {
  uint32_t address = 0x7F000001;  // host order
  uint16_t command_port = 3268;
  uint16_t image_port = 515;
  uint16_t media_port = 8080;
  uint16_t fourth_port = 0;
  std::string name;                  // bytes 16-55, UTF-8, cut to 39 bytes + terminator
  std::string vendor = "KORVA";      // cut to 21 bytes + terminator
  uint8_t flags = 0;                 // byte 78
  Bytes ext_flags;                   // bytes 79-87 (at most 9)
  uint16_t protocol_version = 298;   // bytes 88-89
  uint8_t built_in_code = 0;         // byte 97
  uint8_t remote_input = 0;          // byte 64
  std::string model = "SingleUser";  // cut to 29 bytes + terminator
  std::map<size_t, uint8_t> bytes;   // any other byte, applied last

  Bytes ToBytes() const;
  // Applies one "key = value" setting of a config file (address, command_port, name, vendor, model,
  // flags, ext_flags (hex), version, built_in_code, remote_input, byte.N). False on an unknown key
  // or a bad value.
  bool Set(std::string_view key, std::string_view value);
};

}  // namespace beamora::sim
