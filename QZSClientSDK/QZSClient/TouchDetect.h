#pragma once
// The process-wide touch detector: a hidden window that, from Windows 6.2 on, receives the
// digitizer's raw input so that touching the PC counts as user activity. The sender program calls
// InitTouchDetect once at start-up and ExitTouchDetect once at exit, both on its GUI thread.
//
// The activity monitor registers its clients with the detector when it is built; until then the
// detector is only its window.

#include "beamora/ui/Types.h"

// The class name of the detector's window.
inline constexpr wchar_t kTouchDetectClassName[] = L"CTouchDetect";

// On Windows 6.2 or later (the reported version) creates the hidden detector window (no title,
// no style, position and size 0, no parent) on the calling thread; earlier versions do nothing.
// A second call while the window exists does nothing. True when the detector runs or is not
// needed; false when the window could not be made.
bool InitTouchDetect();
// Destroys the detector window, when there is one, on the thread that created it.
void ExitTouchDetect();
// The detector window, or null when there is none.
beamora::ui::HWND TouchDetectWindow();
