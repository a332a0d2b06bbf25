#pragma once
// The capture layer. A window marked here is left out of screen capture, as a layered window is
// left out of a screen copy made without CAPTUREBLT: the sender's bar marks itself so that the
// receiver never shows it. A source set up with SetBitBltFlag holding kCaptureBlt (the pool
// passes 0x40CC0020, SRCCOPY with CAPTUREBLT, when layered windows are to be captured) shows
// marked windows like any other.
//
// X11: the mark is the window's id in the root window's "_BEAMORA_CAPTURE_LAYER" list, so every
// capturing process sees it at once. The monitor source composes the area of a marked window from
// the windows under and over it (their own pictures, which the X server keeps through Composite
// while a marked window exists), black where no window lies. Window capture and the other
// sources do not look at marks.

#include "shotrkit/ShotrTypes.h"

// The CAPTUREBLT bit of a SetBitBltFlag value.
inline constexpr DWORD kCaptureBlt = 0x40000000;

// Marks window (the window core's handle, mapped to an X window as window capture maps it) or
// takes its mark away. False when the window has no X window or no X display answers.
bool SetCaptureLayerMark(HWND window, bool marked);
