#pragma once
// The Windows version this system reports about itself. The code that branches on the version
// (OS codes, display handling, audio routing) reads it from here; it is 6.2 build 9200 unless
// the environment variable BEAMORA_WINDOWS_VERSION names another, so tests reach every branch.
//
// BEAMORA_WINDOWS_VERSION := major "." minor ["." build] {" " token}
//   token := "SP" n ["." m]            service pack n.m (text "Service Pack n")
//          | "workstation" | "domaincontroller" | "server"    product type (default
//                                                             workstation)
//          | "r2"                      a Server 2003 R2
//          | "storage"                 the storage-server suite bit
// Examples: "6.1", "5.1.2600 SP3", "5.2.3790 SP2 server r2". A missing build takes the
// version's release build (6000/6001/6002 and 7600/7601 follow the service pack).

#include <cstdint>
#include <string>
#include <string_view>

namespace beamora::base {

inline constexpr uint32_t kVerPlatformWin32Nt = 2;
inline constexpr uint8_t kVerNtWorkstation = 1;
inline constexpr uint8_t kVerNtDomainController = 2;
inline constexpr uint8_t kVerNtServer = 3;
inline constexpr uint16_t kVerSuiteStorageServer = 0x2000;

struct WindowsVersion {
  uint32_t major = 6;
  uint32_t minor = 2;
  uint32_t build = 9200;
  uint32_t platform_id = kVerPlatformWin32Nt;
  uint16_t service_pack_major = 0;
  uint16_t service_pack_minor = 0;
  uint8_t product_type = kVerNtWorkstation;
  uint16_t suite_mask = 0;
  bool server_r2 = false;

  // The service-pack text as the version record carries it: "Service Pack 3", or empty.
  std::wstring ServicePackText() const;
  // "6.2.9200", "5.1.2600 Service Pack 3".
  std::wstring Text() const;
  bool operator==(const WindowsVersion&) const = default;
};

// Parses the grammar above. False, with the reason in *why (when given), on anything else;
// *out is then unchanged.
bool ParseWindowsVersion(std::string_view text, WindowsVersion* out, std::string* why = nullptr);

// The emulated version: BEAMORA_WINDOWS_VERSION when set and valid, else the default 6.2.9200
// (an invalid value is reported in *why and otherwise ignored). Read afresh on every call.
WindowsVersion GetWindowsVersion(std::string* why = nullptr);

}  // namespace beamora::base
