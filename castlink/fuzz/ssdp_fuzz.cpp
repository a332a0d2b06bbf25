// Arbitrary bytes as an SSDP datagram from a peer: the filter reports only what fits its bounds
// (USN, LOCATION, max-age) and never reads outside the datagram.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "SsdpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using castlink::SsdpClient;
  static SsdpClient client(
      SsdpClient::kMediaRendererTarget,
      [](std::string_view udn, bool alive, std::string_view location, uint32_t max_age, int kind) {
        if (udn.size() > SsdpClient::kMaxUsnLength) __builtin_trap();
        if (location.size() > SsdpClient::kMaxLocationLength) __builtin_trap();
        if (alive && max_age > SsdpClient::kMaxAgeCap) __builtin_trap();
        if (kind != SsdpClient::kSearchAnswer && kind != SsdpClient::kNotify) {
          __builtin_trap();
        }
      });
  if (size > SsdpClient::kMaxDatagram) size = SsdpClient::kMaxDatagram;
  client.ParseSsdpPacket(std::string_view(reinterpret_cast<const char*>(data), size),
                         {0x0A000002, 1900});
  return 0;
}
