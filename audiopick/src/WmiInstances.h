#pragma once
// What the report's three classes hold on this system, read from files under a system root
// ("/" normally, a fixture folder in tests) and from the sound server:
// - "Win32_OperatingSystem": /etc/os-release, the kernel release and the system locale;
// - "Win32_PnPSignedDriver": the kernel drivers of the sound cards under /sys;
// - "Win32_SoundDevice": the sound cards of /proc/asound, then the sound server's sinks that
//   belong to no card (virtual and network devices).
// A property without a counterpart here is null, as WMI gives it.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace audiopick {

// One instance: property names in the report's order with their values as text (UTF-8).
using WmiInstance = std::vector<std::pair<std::string, std::optional<std::string>>>;

std::vector<WmiInstance> OperatingSystemInstances(const std::string& sysroot);
std::vector<WmiInstance> SignedDriverInstances(const std::string& sysroot);
// pulse: whether to ask the sound server for its sinks.
std::vector<WmiInstance> SoundDeviceInstances(const std::string& sysroot, bool pulse);

}  // namespace audiopick
