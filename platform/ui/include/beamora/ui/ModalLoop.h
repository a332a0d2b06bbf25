#pragma once
// Modal loops: a nested message loop that runs until ended and returns a result. They nest to
// any depth on one thread and run on any thread that owns a window (a dialog may live on a
// worker thread).

#include "beamora/ui/Types.h"

namespace beamora::ui {

// Runs a loop for hwnd on its owning thread until EndModalLoop(hwnd, ...) or the window dies
// (-1). Each message goes through WalkPreTranslateTree and, unless a window took it,
// TranslateMessage and DispatchMessage. WM_QUIT ends the loop with -1 and is posted again so
// every enclosing loop ends too. -1 at once when hwnd is invalid or belongs to another thread.
int RunModalLoop(HWND hwnd);

// Ends the innermost loop running for hwnd with result; any thread. An outer loop ended from an
// inner one returns as soon as the loops inside it have returned. When no loop runs for hwnd
// the request is kept and the next RunModalLoop(hwnd) returns it at once (a dialog may end
// itself while it initialises). False for an invalid handle.
bool EndModalLoop(HWND hwnd, int result);

// True while a modal loop runs for hwnd.
bool IsInModalLoop(HWND hwnd);

// Offers msg to the window objects from the target window up to its top-level window; true when
// one of them handled it (PreTranslateMessage returned true).
bool WalkPreTranslateTree(MSG* msg);

}  // namespace beamora::ui
