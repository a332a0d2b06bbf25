#pragma once
// The main window's Windows version code, as the client and the audio routing read it. The one
// table of both numberings lives in the platform (beamora/base/OsCode.h).

#include "beamora/base/OsCode.h"

using beamora::base::GetWindowsVersionCode;
using beamora::base::WindowsVersionCode;
