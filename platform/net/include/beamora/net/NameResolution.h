#pragma once
// Host names to IPv4 addresses through the system's resolver (hosts file, DNS, ...).

#include <cstdint>
#include <string_view>

namespace beamora::net {

// The first IPv4 address of name into *address (host order) and 0, or a negated Winsock number:
// -WSAHOST_NOT_FOUND for an unknown or malformed name, -WSATRY_AGAIN when the resolver did not
// answer in time, -WSANO_DATA for a name without an IPv4 address. A name that is all digits and
// dots must be strict dotted decimal (the resolver's shortened forms like "127.1" are refused);
// the broadcast address is never a host. Blocks for as long as the resolver takes.
int ResolveIpv4(std::string_view name, uint32_t* address);

}  // namespace beamora::net
