/*
 * Handles the detector window's messages. Each WM_INPUT, whatever its contents, marks user
 * activity and returns 0 without default handling; any other message gets default processing.
 */
#include "CTouchDetect.h"

#include "ActivityMonitor.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"

beamora::ui::LRESULT CTouchDetect::WindowProcedure(beamora::ui::HWND hwnd,
                                                   beamora::ui::UINT message,
                                                   beamora::ui::WPARAM wParam,
                                                   beamora::ui::LPARAM lParam) {
  if (message == beamora::ui::WM_INPUT) {
    OnRawInput();
    return 0;
  }
  return beamora::ui::DefWindowProc(hwnd, message, wParam, lParam);
}

void CTouchDetect::OnRawInput() { ActivityMonitor::NoteActivity(); }
