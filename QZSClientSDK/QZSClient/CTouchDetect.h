#pragma once
// The touch detector's window behaviour: WM_INPUT, posted when the digitizer reports touch or
// pen input, counts as user activity for the activity monitor. The raw input itself is not read.
//
// On X11 the digitizer registration is a watcher thread with a connection of its own that
// selects XInput2 raw touch events and raw button presses (pen taps arrive as those) on the
// root window and posts WM_INPUT to the detector window for each; servers without XInput 2.2
// have no touch, and the watcher does not run.

#include "beamora/ui/Types.h"

class CTouchDetect {
 public:
  // The detector window's procedure: WM_INPUT goes to OnRawInput, the rest to DefWindowProc.
  static beamora::ui::LRESULT WindowProcedure(beamora::ui::HWND hwnd, beamora::ui::UINT message,
                                              beamora::ui::WPARAM wParam,
                                              beamora::ui::LPARAM lParam);
  // Last activity = now.
  static void OnRawInput();

  // Starts the raw-input watcher that posts WM_INPUT to target (on DISPLAY). False when there
  // is no display or no XInput 2.2: then touch goes unnoticed, as on a PC without a digitizer.
  static bool StartRawInput(beamora::ui::HWND target);
  // Stops and joins the watcher (nothing when none runs).
  static void StopRawInput();
};
