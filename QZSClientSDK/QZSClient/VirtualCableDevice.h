#pragma once
// Whether a virtual audio cable is among the playback devices, which makes sound projection
// worth turning on where the Windows version alone does not decide it. The playback devices are
// the sound server's sinks in index order, named by their descriptions; the names are compared
// as the wave-out names were: the first 13 characters with "Virtual Cable" on Windows XP and
// 2003, the first 29 with "Line 1 (Virtual Audio Driver)" elsewhere.

#include <string>
#include <vector>

// Windows XP or Server 2003: the NT platform, version 5.1 or 5.2.
bool IsWindowsXPOr2003();
// True at the first device name that matches; false without devices or a sound server.
bool HasVirtualCableDevice();
// The same over given names (in device order), for the rule alone.
bool HasVirtualCableDeviceIn(const std::vector<std::string>& deviceNames, bool xpOr2003);
// 1 when HasVirtualCableDevice(), else 0.
int CheckVirtualCableDevice();
