/*
 * Lists the machine's IPv4 interfaces that are up and not loopback, each with its name, address
 * and netmask in host byte order, unless a test has installed a fixed list. The override and its
 * mutex are function-local statics. GetLocalInterfaces copies the override under the lock and asks
 * getifaddrs only when none is set.
 */
#include "beamora/net/LocalInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>
#include <mutex>

#include "beamora/base/SystemError.h"

namespace beamora::net {

namespace {

std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::vector<LocalInterface>>& Override() {
  static std::optional<std::vector<LocalInterface>> interfaces;
  return interfaces;
}

uint32_t HostOrder(const sockaddr* address) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

}  // namespace

int GetLocalInterfaces(std::vector<LocalInterface>* out) {
  out->clear();
  {
    std::lock_guard lock(OverrideMutex());
    if (Override()) {
      *out = *Override();
      return 0;
    }
  }
  ifaddrs* list = nullptr;
  // On failure *out stays empty and the negated last system error is returned.
  if (getifaddrs(&list) != 0) return -base::LastSystemError();
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    // An entry without a netmask gets mask 0.
    const uint32_t mask = entry->ifa_netmask ? HostOrder(entry->ifa_netmask) : 0;
    out->push_back({entry->ifa_name, HostOrder(entry->ifa_addr), mask});
  }
  return 0;
}

void SetLocalInterfacesForTesting(std::optional<std::vector<LocalInterface>> interfaces) {
  std::lock_guard lock(OverrideMutex());
  Override() = std::move(interfaces);
}

}  // namespace beamora::net
