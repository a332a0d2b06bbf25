/*
 * Produces the 128-byte "KVPP" receiver record and fills its fields from "key = value" config
 * settings. ToBytes starts from zeros and writes each field at a fixed offset, big-endian for
 * numbers. Text fields are cut so their last byte stays a zero terminator, and the byte.N
 * overrides are applied last so they win over any named field.
 */
#include "SimReceiverRecord.h"

#include <algorithm>
#include <cstring>

#include "beamora/net/Ipv4Address.h"

namespace beamora::sim {

namespace {

void PutU16(Bytes& b, size_t at, uint16_t v) { PutBe16(b.data() + at, v); }

// Copies at most field - 1 bytes, so the final byte of the field keeps the zero from the initial
// fill. For example, a 50-byte name into the 40-byte field writes 39 bytes.
void PutText(Bytes& b, size_t at, size_t field, const std::string& text) {
  size_t n = std::min(text.size(), field - 1);
  std::memcpy(b.data() + at, text.data(), n);
}

bool Port(std::string_view v, uint16_t* out) {
  uint64_t n;
  if (!ParseNumber(v, 0, 65535, &n)) return false;
  *out = static_cast<uint16_t>(n);
  return true;
}

bool Byte(std::string_view v, uint8_t* out) {
  uint64_t n;
  if (!ParseNumber(v, 0, 255, &n)) return false;
  *out = static_cast<uint8_t>(n);
  return true;
}

}  // namespace

Bytes SimReceiverRecord::ToBytes() const {
  Bytes b(128, 0);
  std::memcpy(b.data(), "KVPP", 4);
  PutBe32(b.data() + 4, address);
  PutU16(b, 8, command_port);
  PutU16(b, 10, image_port);
  PutU16(b, 12, media_port);
  PutU16(b, 14, fourth_port);
  PutText(b, 16, 40, name);
  PutText(b, 56, 22, vendor);
  // Byte 64 is the ninth byte of the vendor field (56 to 77). A nonzero value overwrites whatever
  // vendor text lies there, and zero leaves the text alone.
  if (remote_input != 0) b[64] = remote_input;  // inside the vendor field: set only when asked
  b[78] = flags;
  std::copy_n(ext_flags.begin(), std::min<size_t>(ext_flags.size(), 9), b.begin() + 79);
  PutU16(b, 88, protocol_version);
  b[97] = built_in_code;
  PutText(b, 98, 30, model);
  // Runs after every named field, so an entry here replaces whatever that field wrote at the same
  // offset.
  for (auto [at, v] : bytes) {
    if (at < b.size()) b[at] = v;
  }
  return b;
}

bool SimReceiverRecord::Set(std::string_view key, std::string_view value) {
  if (key == "address") {
    auto a = net::Ipv4FromText(value);
    if (!a) return false;
    address = *a;
    return true;
  }
  if (key == "command_port") return Port(value, &command_port);
  if (key == "image_port") return Port(value, &image_port);
  if (key == "media_port") return Port(value, &media_port);
  if (key == "fourth_port") return Port(value, &fourth_port);
  // The key is "version", not the field's name. It takes any 16-bit value, like the ports.
  if (key == "version") return Port(value, &protocol_version);
  if (key == "flags") return Byte(value, &flags);
  if (key == "built_in_code") return Byte(value, &built_in_code);
  if (key == "remote_input") return Byte(value, &remote_input);
  if (key == "name") {
    name = std::string(value);
    return true;
  }
  if (key == "vendor") {
    vendor = std::string(value);
    return true;
  }
  if (key == "model") {
    model = std::string(value);
    return true;
  }
  if (key == "ext_flags") return BytesFromHex(value, &ext_flags) && ext_flags.size() <= 9;
  if (key.starts_with("byte.")) {
    uint64_t at;
    uint8_t v;
    // N may be decimal or 0x-hex but must fall in 0 to 127, the record's own range.
    if (!ParseNumber(key.substr(5), 0, 127, &at) || !Byte(value, &v)) return false;
    bytes[at] = v;
    return true;
  }
  return false;
}

}  // namespace beamora::sim
