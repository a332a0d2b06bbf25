#pragma once
// The machine's own IPv4 interfaces, as the discovery and UPnP code need them to pick broadcast
// subnets and local addresses.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace beamora::net {

struct LocalInterface {
  std::string name;  // "eth0"
  uint32_t address;  // host order
  uint32_t mask;     // host order, e.g. 0xFFFFFF00
  friend bool operator==(const LocalInterface&, const LocalInterface&) = default;
};

// Fills *out with the IPv4 interfaces that are up and not loopback, in the system's order (an
// interface with several addresses appears once per address). Returns 0, or a negated system
// error number when the list could not be read (*out is then empty).
int GetLocalInterfaces(std::vector<LocalInterface>* out);

// Makes GetLocalInterfaces return `interfaces` (for tests of code that depends on the network
// setup); nullopt goes back to the real list. Process-wide; safe from any thread.
void SetLocalInterfacesForTesting(std::optional<std::vector<LocalInterface>> interfaces);

// Installs a supplied interface list for a scope.
class ScopedLocalInterfaces {
 public:
  explicit ScopedLocalInterfaces(std::vector<LocalInterface> interfaces) {
    SetLocalInterfacesForTesting(std::move(interfaces));
  }
  ~ScopedLocalInterfaces() { SetLocalInterfacesForTesting(std::nullopt); }
  ScopedLocalInterfaces(const ScopedLocalInterfaces&) = delete;
  ScopedLocalInterfaces& operator=(const ScopedLocalInterfaces&) = delete;
};

}  // namespace beamora::net
