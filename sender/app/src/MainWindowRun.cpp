#include <memory>

#include "MainApp.h"
#include "MainDlg.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/WindowBackend.h"
#include "beamora/ui/WindowRegistry.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender {

void RunSenderMainWindow() {
  // Only a start that becomes the running sender opens the display.
  std::unique_ptr<beamora::ui::WindowBackend> backend =
      beamora::ui::OpenDisplayBackend(1280, 1024);
  beamora::ui::SetWindowBackend(backend.get());
  beamora::ui::skin::RegisterDefaultSkin();
  {
    CKVinMainDlg dialog;
    dialog.DoModal();
  }
  beamora::ui::WindowRegistry::Withdraw();
  beamora::ui::SetWindowBackend(nullptr);
}

}  // namespace beamora::sender
