#include "WindowsVersionCode.h"

#include <string>

namespace {

constexpr uint32_t kPlatformWin32s = 0;
constexpr uint32_t kPlatformWin9x = 1;

}  // namespace

int WindowsVersionCode(const beamora::base::WindowsVersion& v) {
  if (v.platform_id == kPlatformWin32s) return 1;
  if (v.platform_id == kPlatformWin9x) {
    if (v.major != 4) return 0;
    switch (v.minor) {
      case 0:
        return 2;
      case 10:
        return 3;
      case 90:
        return 4;
      default:
        return 0;
    }
  }
  if (v.platform_id != beamora::base::kVerPlatformWin32Nt) return 0;
  if (v.major == 6) {
    switch (v.minor) {
      case 0:
        return 13;
      case 1:
        return 14;
      case 2:
        return 15;
      default:
        return 0;
    }
  }
  if (v.major != 5) return 5;
  switch (v.minor) {
    case 0:
      return 6;
    case 1: {
      // The whole service-pack text must match: "Service Pack 2a" is not SP2.
      const std::wstring sp = v.ServicePackText();
      if (sp == L"Service Pack 1") return 10;
      if (sp == L"Service Pack 2" || sp == L"Service Pack 3") return 12;
      return 0;
    }
    case 2:
      return 7;
    case 3:
      return 8;
    default:
      return 0;
  }
}

int GetWindowsVersionCode() { return WindowsVersionCode(beamora::base::GetWindowsVersion()); }
