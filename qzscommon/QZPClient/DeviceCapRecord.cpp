/*
 * Reads the capability answer in wire order through recv and stores it in out only once every part
 * has arrived. The head's u16 fields are converted on reading, so U16 gets them with a plain copy.
 */
#include "DeviceCapRecord.h"

#include <cstring>

#include "WireBytes.h"

uint16_t DeviceCapRecord::U16(size_t at) const {
  uint16_t v;
  std::memcpy(&v, head.data() + at, 2);
  return v;
}

int DeviceCapRecord::Read(const RecvFn& recv, DeviceCapRecord* out) {
  uint8_t wire[kHeadSize];
  int r = recv(wire, kHeadSize);
  if (r != static_cast<int>(kHeadSize)) return r > 0 ? -1 : r;
  DeviceCapRecord rec;
  std::memcpy(rec.head.data(), wire, rec.head.size());
  // The u16 fields at 0, 2, 8 and 10 are rewritten from big-endian to host order. Byte 41, the
  // codings count, is not kept in head.
  for (size_t at : {0, 2, 8, 10}) {
    const uint16_t host = wire_bytes::GetU16Be(wire + at);
    std::memcpy(rec.head.data() + at, &host, 2);
  }
  int total = r;
  const uint8_t n = wire[41];
  rec.codings.resize(n);
  if (n > 0) {
    r = recv(rec.codings.data(), n);
    if (r != n) return r > 0 ? -1 : r;
    total += r;
  }
  uint8_t pair[2];
  r = recv(pair, 2);
  if (r != 2) return r > 0 ? -1 : r;
  total += r;
  rec.single = pair[0];
  if (pair[1] > kMaxEntries) return -1;
  rec.entries.resize(pair[1]);
  for (auto& e : rec.entries) {
    r = recv(e.data(), kEntrySize);
    if (r != static_cast<int>(kEntrySize)) return r > 0 ? -1 : r;
    total += r;
  }
  r = recv(rec.block.data(), kBlockSize);
  if (r != static_cast<int>(kBlockSize)) return r > 0 ? -1 : r;
  total += r;
  *out = std::move(rec);
  // With 3 codings and 2 records, total is 42+3+2+40+256 = 343.
  return total;
}
