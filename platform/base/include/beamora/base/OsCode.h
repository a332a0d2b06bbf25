#pragma once
// The two small numberings the system gives the Windows version it runs on. Code that branches
// on the version reads one of these, never the version record itself, so every component agrees.
//
//   version                        GetOSCode  GetWindowsVersionCode
//   Win32s                                 1                      1
//   95 / 98 / Me (platform 1, 4.0/10/90)   2/3/4                  2/3/4
//   NT with a major other than 5 and 6     5                      5
//   2000 (5.0)                             6                      6
//   XP SP1 (5.1)                          12                     10
//   XP SP2, SP3                           14                     12
//   5.2 workstation (64-bit XP)           15                      7
//   5.2 server R2 / storage / other        8/7/9                  7
//   5.3                                   10                      8
//   Vista / 7 / 8 (6.0 / 6.1 / 6.2)       16/17/18               13/14/15
//   anything else: XP without (or with another) service pack, 6.3 and later,
//   unknown platforms                      0                      0
// The service-pack test compares the whole text: "Service Pack 2a" is not SP2.

#include "beamora/base/WindowsVersion.h"

namespace beamora::base {

// The codes of a given version record.
int OSCode(const WindowsVersion& version);
int WindowsVersionCode(const WindowsVersion& version);

// The codes of the version this system reports about itself (GetWindowsVersion, read afresh on
// every call). GetOSCode is the numbering the environment record, the display-driver control
// and the audio endpoint library use; GetWindowsVersionCode the main window's, the client's and
// the audio routing's.
int GetOSCode();
int GetWindowsVersionCode();

}  // namespace beamora::base
