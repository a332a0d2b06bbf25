/*
 * Turns a WindowsVersion into two numbers, an OS code and a Windows version code, by one
 * classification over platform id and major and minor version. For NT 5 it also looks at the
 * service pack text, product type, R2 flag and suite mask. Combinations it does not place give 0
 * for both, and the Get functions apply the same mapping to the running system's version.
 */
#include "beamora/base/OsCode.h"

#include <string>

namespace beamora::base {
namespace {

constexpr uint32_t kPlatformWin32s = 0;
constexpr uint32_t kPlatformWin9x = 1;

struct Codes {
  int os;
  int windows;
};

// Zero in both fields marks a version no branch recognises.
constexpr Codes kUnknown{0, 0};

Codes Win9xCodes(const WindowsVersion& v) {
  if (v.major != 4) return kUnknown;
  switch (v.minor) {
    case 0:
      return {2, 2};
    case 10:
      return {3, 3};
    case 90:
      return {4, 4};
    default:
      return kUnknown;
  }
}

Codes Nt5Codes(const WindowsVersion& v) {
  switch (v.minor) {
    case 0:
      return {6, 6};
    case 1: {
      const std::wstring sp = v.ServicePackText();
      // The service pack text must match exactly; an NT 5.1 with none or with other wording is
      // unknown.
      if (sp == L"Service Pack 1") return {12, 10};
      if (sp == L"Service Pack 2" || sp == L"Service Pack 3") return {14, 12};
      return kUnknown;
    }
    case 2:
      // Order matters: a workstation is classed first, so an R2 or storage-server flag only counts
      // on other product types.
      if (v.product_type == kVerNtWorkstation) return {15, 7};
      if (v.server_r2) return {8, 7};
      if (v.suite_mask & kVerSuiteStorageServer) return {7, 7};
      return {9, 7};
    case 3:
      return {10, 8};
    default:
      return kUnknown;
  }
}

Codes Nt6Codes(const WindowsVersion& v) {
  switch (v.minor) {
    case 0:
      return {16, 13};
    case 1:
      return {17, 14};
    case 2:
      return {18, 15};
    default:
      return kUnknown;
  }
}

// Both numberings come from this one walk, so they can never disagree on which row a version
// falls in.
Codes Classify(const WindowsVersion& v) {
  switch (v.platform_id) {
    case kPlatformWin32s:
      return {1, 1};
    case kPlatformWin9x:
      return Win9xCodes(v);
    case kVerPlatformWin32Nt:
      break;
    default:
      return kUnknown;
  }
  if (v.major == 5) return Nt5Codes(v);
  if (v.major == 6) return Nt6Codes(v);
  // Any other NT major, such as 4 or 10, falls here and gives {5, 5}.
  return {5, 5};
}

}  // namespace

int OSCode(const WindowsVersion& version) { return Classify(version).os; }
int WindowsVersionCode(const WindowsVersion& version) { return Classify(version).windows; }

int GetOSCode() { return OSCode(GetWindowsVersion()); }
int GetWindowsVersionCode() { return WindowsVersionCode(GetWindowsVersion()); }

}  // namespace beamora::base
