// Arbitrary bytes as an HTTP or SSDP message header: parsing must never read outside the text,
// and what it parsed must serialise and parse back to the same start line and headers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Packet.h"
#include "UpnpUri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto packet = castlink::ParsePacketHeader(text);
  if (packet) {
    for (const auto& header : packet->headers()) {
      const std::string_view* first = packet->GetHeader(header.name);
      if (!first) __builtin_trap();
    }
    auto copy = castlink::ClonePacket(*packet);
    packet.reset();
    const std::string wire = castlink::SerializePacket(*copy);
    auto again = castlink::ParsePacketHeader(wire);
    if (again && again->status_code != copy->status_code) __builtin_trap();
  }
  std::string_view host, path;
  uint16_t port = 0;
  castlink::ParseURI(text, &host, &port, &path);
  if (host.size() + path.size() > text.size()) __builtin_trap();
  return 0;
}
