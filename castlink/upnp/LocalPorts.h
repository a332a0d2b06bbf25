#pragma once
// Local ports and addresses of the UPnP stack: sockets bound to a random port of the stack's
// range, and the machine's IPv4 addresses with the loopback address last.

#include <cstdint>
#include <vector>

#include "beamora/net/Socket.h"

namespace castlink {

// The stack's random ports: 50000 to 64999.
inline constexpr uint16_t kRandomPortFirst = 50000;
inline constexpr uint16_t kRandomPortCount = 15000;
// Busy ports are skipped; after this many failed binds the address itself is taken to be
// unusable (an interface that went away) instead of trying for ever.
inline constexpr int kMaxRandomBindAttempts = 200;

// A UDP socket bound to address (host order) on a random port: the port, or 0 when no bind
// succeeded (*out is then empty).
uint16_t BindRandomUdpPort(beamora::net::Socket* out, uint32_t address);
// A TCP socket bound to address: a fixed port gets SO_REUSEADDR and one bind; port 0 takes a
// random port as above. The bound port, or 0 on failure.
uint16_t BindRandomTcpPort(uint16_t port, beamora::net::Socket* out, uint32_t address);

// The machine's IPv4 addresses (interfaces that are up, not loopback) followed by 127.0.0.1;
// the loopback address alone when the list cannot be read. Returns the count.
int GetLocalIPv4Addresses(std::vector<uint32_t>* out);

}  // namespace castlink
