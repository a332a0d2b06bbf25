#pragma once
// Hooks of the input layer into the window core (internal).

#include "beamora/ui/Types.h"

namespace beamora::ui::detail {

// Forgets capture, focus, activation and tracking of a window being destroyed.
void InputWindowDestroyed(HWND hwnd);
// Completes a mouse message posted by the input layer as it is retrieved: lParam in the
// window's client coordinates of now; sends WM_SETCURSOR first when removing it.
void CompleteInputMessage(MSG* msg, bool removing);

}  // namespace beamora::ui::detail
