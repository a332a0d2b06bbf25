#pragma once
// Keeps the PC awake and at full speed while the sender runs, and puts it back at exit.
//
// Current systems (the GUID generation: Windows 6.0 to 6.2 as GetWindowsVersion reports it)
// hold three things, each bound to a connection of this process so that a crash lets go of it
// as well as the exit does: power-profiles-daemon's "performance" profile (a profile hold on the
// system bus; nothing is switched when the machine offers no such profile), a logind
// "idle:sleep" inhibitor (a descriptor) and the X screen saver's suspension (per X client).
//
// Older systems (the scheme-index generation) keep their power schemes in the per-user
// registry: "Control Panel\PowerCfg" holds "CurrentPowerPolicy" (the active index as text) and
// one subkey per scheme under "PowerPolicies" named by its index, with "Name", "Description"
// and "Policy" (a PowerPolicy record). The sender writes its own scheme there, activates it and
// deletes it again at exit.
//
// GUI thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "beamora/base/File.h"

namespace beamora::dbus {
class Connection;
}

// The scheme the sender writes (what a scheme of the index generation holds; times in
// seconds, 0 = never).
struct PowerPolicy {
  uint32_t userRevision = 1;
  uint32_t idleAcAction = 0, idleAcFlags = 1, idleAcEventCode = 0;
  uint32_t idleDcAction = 0, idleDcFlags = 0, idleDcEventCode = 0;
  uint32_t idleTimeoutAc = 0, idleTimeoutDc = 300;
  uint8_t idleSensitivityAc = 2, idleSensitivityDc = 2;
  uint8_t throttlePolicyAc = 0, throttlePolicyDc = 0;
  uint32_t maxSleepAc = 2, maxSleepDc = 2;
  uint32_t videoTimeoutAc = 0, videoTimeoutDc = 0, spindownTimeoutAc = 0, spindownTimeoutDc = 0;
  uint8_t optimizeForPowerAc = 1, optimizeForPowerDc = 1;
  uint8_t fanThrottleToleranceAc = 100, fanThrottleToleranceDc = 100;
  uint8_t forcedThrottleAc = 100, forcedThrottleDc = 100;
  uint32_t machineRevision = 1;
  uint32_t minSleepAc = 2, minSleepDc = 2, reducedLatencySleepAc = 2, reducedLatencySleepDc = 2;
  uint32_t dozeTimeoutAc = 0, dozeTimeoutDc = 0, dozeS4TimeoutAc = 0, dozeS4TimeoutDc = 0;
  uint8_t minThrottleAc = 0, minThrottleDc = 0;
  uint32_t overThrottledAcAction = 2, overThrottledAcFlags = 0x80000000u,
           overThrottledAcEventCode = 0;
  uint32_t overThrottledDcAction = 2, overThrottledDcFlags = 0x80000000u,
           overThrottledDcEventCode = 0;
};

struct PowerSchemeEntry {
  uint32_t index = 0;
  std::wstring name;
};

class PowerSchemeManager {
 public:
  static constexpr wchar_t kPowerKey[] = L"Control Panel\\PowerCfg";
  static constexpr wchar_t kPoliciesKey[] = L"Control Panel\\PowerCfg\\PowerPolicies";

  PowerSchemeManager();
  ~PowerSchemeManager();
  PowerSchemeManager(const PowerSchemeManager&) = delete;
  PowerSchemeManager& operator=(const PowerSchemeManager&) = delete;

  // Remembers the active scheme and activates the sender's own.
  bool ApplySenderScheme(const std::wstring& name);
  // Re-activates the remembered scheme and removes the sender's; a second call does nothing.
  bool RestoreScheme();

  // The active scheme index (index generation), 0 after a successful query of the GUID
  // generation, -1 on failure.
  int GetActiveScheme();
  bool SetActiveScheme(int index);
  bool EnumerateSchemes();
  // 0 when the index generation wrote the scheme, 1 in the GUID generation; the negated Win32
  // number of the registry store when the scheme could not be written (nothing of it is left).
  int WriteScheme();
  bool DeleteScheme();
  bool FindSenderScheme();
  static bool IsVistaOrLater();

  // What the GUID generation holds now.
  bool HoldsProfile() const { return holding_; }
  bool HoldsInhibitor() const { return inhibitor_.valid(); }
  bool ScreenSaverSuspended() const { return screensaver_ != nullptr; }
  const std::vector<PowerSchemeEntry>& schemes() const { return schemes_; }
  uint32_t senderIndex() const { return senderIndex_; }
  // The Win32 number of the last write to the scheme table that the registry store refused; 0
  // while none was.
  int storeError() const { return storeError_; }

 private:
  bool HoldForPresentation();
  void ReleaseHolds();

  // GUID generation.
  std::unique_ptr<beamora::dbus::Connection> bus_;
  std::string profilesService_;
  uint32_t cookie_ = 0;
  bool holding_ = false;
  beamora::base::UniqueFd inhibitor_;
  void* screensaver_ = nullptr;  // the X connection that holds the suspension
  bool applied_ = false;

  // Index generation.
  int savedIndex_ = -1;
  uint32_t senderIndex_ = 0;
  size_t senderPosition_ = 0;
  uint32_t highestIndex_ = 0;
  int storeError_ = 0;
  std::vector<PowerSchemeEntry> schemes_;
  std::wstring name_;
};
