#include "DhcpPending.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>

int IsDhcpPending(const char* adapterDescription) {
  if (adapterDescription == nullptr) return 1;
  ifaddrs* list = nullptr;
  // As when the adapter library cannot be loaded: nothing is known, so nothing is awaited.
  if (getifaddrs(&list) != 0) return 0;
  bool found = false, up = false, has_ipv4 = false;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (a->ifa_name == nullptr || std::strcmp(a->ifa_name, adapterDescription) != 0) continue;
    found = true;
    up = up || (a->ifa_flags & IFF_UP) != 0;
    has_ipv4 = has_ipv4 || (a->ifa_addr && a->ifa_addr->sa_family == AF_INET);
  }
  freeifaddrs(list);
  if (!found) return 1;
  return up && !has_ipv4 ? 1 : 0;
}
