// The capability record parser on arbitrary bytes, read in the pieces the channel would hand
// it. It must stay inside the bytes it was given and refuse counts beyond its cap.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "DeviceCapRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  const DeviceCapRecord::RecvFn recv = [&](uint8_t* buffer, int n) {
    if (n < 0) std::abort();
    if (size - at < static_cast<size_t>(n)) return 0;  // the peer closed mid-record
    std::memcpy(buffer, data + at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    return n;
  };
  DeviceCapRecord caps;
  const int r = DeviceCapRecord::Read(recv, &caps);
  if (r > 0 && (static_cast<size_t>(r) != at || caps.entries.size() > DeviceCapRecord::kMaxEntries))
    std::abort();
  return 0;
}
