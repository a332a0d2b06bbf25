/*
 * Turns a host name or dotted IPv4 text into a host-order IPv4 address, returning 0 or a negated
 * Winsock-style error. Names are checked for shape first. Text made only of digits and dots is
 * parsed directly without the resolver. Anything else goes to getaddrinfo limited to IPv4, and the
 * first IPv4 result is taken.
 */
#include "beamora/net/NameResolution.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>

#include "beamora/base/SystemError.h"
#include "beamora/net/Ipv4Address.h"

namespace beamora::net {
namespace {

// RFC 1035: at most 253 characters of name, 63 per label.
constexpr size_t kMaxNameLength = 253;
constexpr size_t kMaxLabelLength = 63;

// Accepts letters, digits, '-' and '_' in labels of 1 to 63 characters; a leading or doubled dot
// fails, while a single trailing dot passes, so "host." is accepted.
bool WellFormedName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed || ++label > kMaxLabelLength) return false;
  }
  return true;
}

// Codes not listed here, such as EAI_NONAME, map to host-not-found.
int ResolverError(int code) {
  switch (code) {
    case EAI_AGAIN:
      return base::kWsaTryAgain;
    case EAI_FAIL:
      return base::kWsaNoRecovery;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return base::kWsaNoData;
    case EAI_MEMORY:
      return base::kErrorNotEnoughMemory;
    case EAI_SYSTEM:
      return base::ErrnoToSystemError(errno);
    default:
      return base::kWsaHostNotFound;
  }
}

}  // namespace

int ResolveIpv4(std::string_view name, uint32_t* address) {
  if (!WellFormedName(name)) return -base::kWsaHostNotFound;
  // Text like "1.2.3" fails Ipv4FromText and is reported as not found instead of being resolved;
  // the broadcast address is refused too.
  if (name.find_first_not_of("0123456789.") == std::string_view::npos) {
    const std::optional<uint32_t> dotted = Ipv4FromText(name);
    if (!dotted || *dotted == kBroadcastAddress) return -base::kWsaHostNotFound;
    *address = *dotted;
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string text(name);
  if (const int rc = ::getaddrinfo(text.c_str(), nullptr, &hints, &found); rc != 0) {
    return -ResolverError(rc);
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET || at->ai_addr == nullptr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
    *address = ntohl(in->sin_addr.s_addr);
    return 0;
  }
  return -base::kWsaNoData;
}

}  // namespace beamora::net
