#pragma once
// The process-wide touch detector: a hidden window that, from Windows 6.2 on, receives the
// digitizer's raw input so that touching the PC counts as user activity. The sender program calls
// InitTouchDetect once at start-up and ExitTouchDetect once at exit, both on its GUI thread.
//
// WM_INPUT to the window counts as user activity (CTouchDetect.h); on X11 a watcher thread posts
// it for raw touch and pen input.

#include "beamora/ui/Types.h"

// The class name of the detector's window.
inline constexpr wchar_t kTouchDetectClassName[] = L"CTouchDetect";

// On Windows 6.2 or later (the reported version) creates the hidden detector window (no title,
// no style, position and size 0, no parent) on the calling thread; earlier versions do nothing.
// A second call while the window exists does nothing. True when the detector runs or is not
// needed; false when the window could not be made.
bool InitTouchDetect();
// Empties the activity monitor's client table (stopping its thread), stops the raw-input watcher
// and destroys the detector window, when there is one, on the thread that created it.
void ExitTouchDetect();
// The detector window, or null when there is none.
beamora::ui::HWND TouchDetectWindow();
