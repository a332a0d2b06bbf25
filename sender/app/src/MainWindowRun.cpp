#include <memory>

#include "MainApp.h"
#include "MainDlg.h"
#include "SessionEnd.h"
#include "WindowExit.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/WindowBackend.h"
#include "beamora/ui/WindowRegistry.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender {

void RunSenderMainWindow() {
  // First: a signal from here on ends the run through the exit, and the whole wind-down below,
  // the window's and the display's, is bounded in time.
  SessionEnd end;
  // Only a start that becomes the running sender opens the display.
  std::unique_ptr<beamora::ui::WindowBackend> backend = beamora::ui::OpenDisplayBackend(1280, 1024);
  beamora::ui::SetWindowBackend(backend.get());
  beamora::ui::skin::RegisterDefaultSkin();
  {
    CKVinMainDlg dialog;
    dialog.Exit().SetSessionEnd(&end);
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
}

}  // namespace beamora::sender
