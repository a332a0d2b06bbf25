#include "VirtualCableDevice.h"

#include <memory>
#include <string_view>

#include "beamora/audio/PulseSinks.h"
#include "beamora/base/WindowsVersion.h"

bool IsWindowsXPOr2003() {
  const beamora::base::WindowsVersion v = beamora::base::GetWindowsVersion();
  return v.platform_id == beamora::base::kVerPlatformWin32Nt && v.major == 5 &&
         (v.minor == 1 || v.minor == 2);
}

bool HasVirtualCableDeviceIn(const std::vector<std::string>& deviceNames, bool xpOr2003) {
  const std::string_view wanted = xpOr2003 ? std::string_view("Virtual Cable")
                                           : std::string_view("Line 1 (Virtual Audio Driver)");
  for (const std::string& name : deviceNames) {
    if (name.compare(0, wanted.size(), wanted) == 0) return true;
  }
  return false;
}

bool HasVirtualCableDevice() {
  int error = 0;
  std::unique_ptr<beamora::audio::PulseConnection> pulse =
      beamora::audio::PulseConnection::Open("Beamora Sender", &error);
  if (!pulse) return false;
  std::vector<beamora::audio::PulseSink> sinks;
  if (pulse->ListSinks(&sinks) != 0) return false;
  std::vector<std::string> names;
  for (const beamora::audio::PulseSink& sink : sinks) names.push_back(sink.description);
  return HasVirtualCableDeviceIn(names, IsWindowsXPOr2003());
}

int CheckVirtualCableDevice() { return HasVirtualCableDevice() ? 1 : 0; }
