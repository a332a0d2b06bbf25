// The main window's side of the command hand-over: a second start wrote one action into the
// command file and asked this window to read it (WM_COMMAND 10291). GUI thread.
#include "CommandClients.h"
#include "CommandFile.h"
#include "MainDlg.h"

namespace beamora::sender {

int CKVinMainDlg::FindCommandClient(const std::string& addressText) const {
  return m_commandClients ? m_commandClients->Find(addressText) : -1;
}

int CKVinMainDlg::CreateCommandClient(const std::string& addressText) {
  if (!m_commandClients) m_commandClients = std::make_unique<CommandClients>();
  return m_commandClients->Create(addressText);
}

void CKVinMainDlg::RunCommandFile() {
  // A login or connect waits for the receiver while this thread serves its messages: a read
  // request among them would run an action in the middle of this one.
  if (m_bCommandRunning) {
    m_bCommandPending = 1;
    return;
  }
  m_bCommandRunning = 1;
  bool exit = false;
  do {
    m_bCommandPending = 0;
    const std::optional<std::string> text = TakeCommandFile(CommandFilePath());
    if (!text) continue;
    if (!m_commandClients) m_commandClients = std::make_unique<CommandClients>();
    CommandRunner runner(*m_commandClients, CommandUserName(), [&exit] { exit = true; });
    runner.Run(*text);
  } while (m_bCommandPending && !exit);
  m_bCommandRunning = 0;
  if (exit) ExitApp();
}

}  // namespace beamora::sender
