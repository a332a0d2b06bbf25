// The main window's side of the command hand-over (WM_COMMAND 10291). GUI thread.
#include "CommandClients.h"
#include "MainDlg.h"

namespace beamora::sender {

int CKVinMainDlg::FindCommandClient(const std::string& addressText) const {
  return m_handOver.Find(addressText);
}

int CKVinMainDlg::CreateCommandClient(const std::string& addressText) {
  return m_handOver.Clients().Create(addressText);
}

void CKVinMainDlg::RunCommandFile() {
  if (m_handOver.ReadCommandFile()) ExitApp();
}

}  // namespace beamora::sender
