#pragma once
// What the main window learns about the machine at start and keeps for its life: the OS code
// (GetOSCode numbering), the drive the program runs from and whether that drive is removable.
// The main window passes the record to the mixer routines.
//
// Here the "drive" is the file system holding the program: its text is always "C:", as the
// only drive letter a program folder can have; removable is the block device's
// /sys/block/<disk>/removable flag (a partition answers for its disk).

#include <sys/types.h>

#include <array>
#include <string>

#include "beamora/base/OsCode.h"

using beamora::base::GetOSCode;
using beamora::base::GetWindowsVersionCode;

struct EnvironmentInfo {
  // Fills the record for the running program.
  EnvironmentInfo();

  // Five flags with no reader in the sender beyond being passed along with the record.
  std::array<bool, 5> flags{false, true, true, false, true};
  int osCode = 0;
  char driveText[8] = {};
  bool removable = false;
  // Set before the Tuneset thread starts.
  bool tunesetRun = false;
  // The legacy mixer's analog line was muted before the sender unmuted it.
  bool mixerLineMuted = false;
};

// Whether the block device dev (a file system's st_dev) is removable, read under sysfs_root
// ("/sys" on a real system). A device that is no block device of a disk (tmpfs, overlay, a
// network file system) is not removable.
bool IsRemovableDevice(dev_t dev, const std::string& sysfs_root = "/sys");
