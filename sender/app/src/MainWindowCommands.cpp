/*
 * Decides which messages from another process the main window accepts: its own process gets
 * everything, others only close, restore, read-command-file, or the auto-reconnect command with
 * its expected parameter.
 */
#include "MainWindowCommands.h"

#include "MainApp.h"
#include "beamora/ui/Messages.h"

namespace beamora::sender {

namespace bui = beamora::ui;

bool MainWindowAcceptsFrom(pid_t sender, pid_t self, unsigned message, uintptr_t wParam,
                           intptr_t lParam) {
  if (sender == self) return true;
  switch (message) {
    case bui::WM_CLOSE:
      return true;
    case bui::WM_SYSCOMMAND:
      // The low four bits of the system command code are masked off before comparing.
      return (wParam & 0xFFF0) == bui::SC_RESTORE;
    case bui::WM_COMMAND:
      return wParam == kReadCommandFile ||
             (wParam == kShowAutoReconnect && lParam == kShowAutoReconnectParam);
    default:
      return false;
  }
}

}  // namespace beamora::sender
