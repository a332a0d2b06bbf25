#include <cstdio>
#include <memory>
#include <string>

#include "MainApp.h"
#include "MainDlg.h"
#include "SessionEnd.h"
#include "WindowExit.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/WindowBackend.h"
#include "beamora/ui/WindowRegistry.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender {

bool RunSenderMainWindow(bool readCommandFile) {
  // First: a signal from here on ends the run through the exit, and the whole wind-down below,
  // the window's and the display's, is bounded in time.
  SessionEnd end;
  // Only a start that becomes the running sender opens the display. Without one nobody could
  // see or work the bar: the start ends here, before the main window switches the sound or
  // anything else, and says how to give it a display.
  std::string why;
  std::unique_ptr<beamora::ui::WindowBackend> backend =
      beamora::ui::X11Backend::Open(nullptr, &why);
  if (!backend) {
    std::fprintf(
        stderr,
        "beamora-sender: no X display could be opened (%s): start it on an X desktop or "
        "set DISPLAY to a running X server (scripts/run --demo needs none: it brings its own)\n",
        why.c_str());
    return false;
  }
  beamora::ui::SetWindowBackend(backend.get());
  beamora::ui::skin::RegisterDefaultSkin();
  {
    CKVinMainDlg dialog;
    dialog.Exit().SetSessionEnd(&end);
    if (readCommandFile) dialog.ReadCommandFileWhenUp();
    dialog.DoModal();
    if (!dialog.Exit().Exiting()) {
      // The loop ended without the exit: the display went away (the session ended). What the
      // exit puts back needs no window.
      end.Begin();
      dialog.Exit().Begin();
      dialog.Machine().RestoreAtExit();
    }
  }
  beamora::ui::WindowRegistry::Withdraw();
  beamora::ui::SetWindowBackend(nullptr);
  return true;
}

}  // namespace beamora::sender
