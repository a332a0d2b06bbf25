/*
 * Reads and writes the fixed 128-byte record by field offset over its raw bytes. The address and
 * the version are read big-endian. Ports are copied as stored, so they come out in host order only
 * after ConvertDeviceInfo has rewritten them in place.
 */
#include "ReceiverRecord.h"

#include <algorithm>
#include <cstring>

#include "WireBytes.h"

namespace {

constexpr uint8_t kMagic[4] = {'K', 'V', 'P', 'P'};
// Receivers of these versions put undefined bits into the flag bytes; they are not features.
constexpr uint16_t kFirstGarbledFlagsVersion = 294;
constexpr uint16_t kLastGarbledFlagsVersion = 297;

}  // namespace

ReceiverRecord ReceiverRecord::FromBytes(const uint8_t* data, size_t size) {
  ReceiverRecord r;
  // A short input leaves the tail zero, and input past kSize is dropped: with size 100, bytes 100
  // to 127 stay zero.
  std::memcpy(r.bytes.data(), data, std::min(size, kSize));
  return r;
}

bool ReceiverRecord::HasMagic() const { return std::memcmp(bytes.data(), kMagic, 4) == 0; }

uint32_t ReceiverRecord::Address() const {
  return wire_bytes::GetU32Be(bytes.data() + kAddressOffset);
}

void ReceiverRecord::SetAddress(uint32_t hostOrder) {
  wire_bytes::PutU32Be(bytes.data() + kAddressOffset, hostOrder);
}

uint16_t ReceiverRecord::Port(size_t offset) const {
  uint16_t port;
  // The two bytes are taken in memory order without a swap, so the result is network order until
  // ConvertDeviceInfo has run.
  std::memcpy(&port, bytes.data() + offset, 2);
  return port;
}

uint16_t ReceiverRecord::ProtocolVersion() const {
  return wire_bytes::GetU16Be(bytes.data() + kVersionOffset);
}

std::string ReceiverRecord::Text(size_t offset, size_t size) const {
  const char* start = reinterpret_cast<const char*>(bytes.data() + offset);
  // strnlen stops at size, so a field with no terminator yields exactly size characters.
  return std::string(start, strnlen(start, size));
}

ReceiverRecord& ConvertDeviceInfo(ReceiverRecord& record) {
  for (size_t offset : {ReceiverRecord::kCommandPortOffset, ReceiverRecord::kImagePortOffset,
                        ReceiverRecord::kMediaPortOffset, ReceiverRecord::kFourthPortOffset}) {
    uint8_t* p = record.bytes.data() + offset;
    // The port is read big-endian and stored back in native order, so running this twice on one
    // record would undo it.
    const uint16_t host = wire_bytes::GetU16Be(p);
    std::memcpy(p, &host, 2);
  }
  const uint16_t version = record.ProtocolVersion();
  // The version stays big-endian in the record, so the port rewrite above does not change this
  // inclusive 294 to 297 check; 298 is left alone.
  if (version >= kFirstGarbledFlagsVersion && version <= kLastGarbledFlagsVersion) {
    record.bytes[ReceiverRecord::kFlagsOffset] &= 0x7F;
    std::memset(record.bytes.data() + ReceiverRecord::kExtFlagsOffset, 0,
                ReceiverRecord::kExtFlagsSize);
  }
  return record;
}
