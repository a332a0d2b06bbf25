#pragma once
// The main window's Windows version code, as the client and the audio routing read it:
// 13 Windows Vista (6.0), 14 Windows 7 (6.1), 15 Windows 8 (6.2); 10 XP SP1, 12 XP SP2/SP3,
// 7 the 5.2 family, 8 version 5.3, 6 Windows 2000, 5 any other NT major, 1-4 the Win32s and
// 9x platforms, 0 for everything else (XP without a service pack, 6.3 and later).

#include "beamora/base/WindowsVersion.h"

// The code of a given version record.
int WindowsVersionCode(const beamora::base::WindowsVersion& version);
// The code of the version this system reports about itself (read afresh on every call).
int GetWindowsVersionCode();
