#pragma once
// IPv4 addresses as the system keeps them: 32-bit values in host order, first octet most
// significant (so 10.0.0.1 is 0x0A000001 and addresses compare as plain numbers).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace beamora::net {

inline constexpr uint32_t kAnyAddress = 0x00000000;        // 0.0.0.0
inline constexpr uint32_t kLoopbackAddress = 0x7F000001;   // 127.0.0.1
inline constexpr uint32_t kBroadcastAddress = 0xFFFFFFFF;  // 255.255.255.255

// An IPv4 address and a port, both in host order.
struct SocketAddress {
  uint32_t address = kAnyAddress;
  uint16_t port = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Dotted decimal text ("192.168.1.10") of an address.
std::string Ipv4ToText(uint32_t address);
// The address written as strict dotted decimal (four numbers 0..255); anything else, including
// the shortened and hexadecimal forms older parsers accept, gives nullopt.
std::optional<uint32_t> Ipv4FromText(std::string_view text);

}  // namespace beamora::net
