// The main window's side of the command hand-over (WM_COMMAND 10291). GUI thread.
#include "MainWindowParts.h"

namespace beamora::sender {

void CKVinMainDlg::RunCommandFile() {
  if (m_parts->m_handOver.ReadCommandFile()) ExitApp();
}

}  // namespace beamora::sender
