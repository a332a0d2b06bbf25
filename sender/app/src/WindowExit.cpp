/*
 * Routes the session end's notice to a window: Listen installs a callback posting kEndSession as a
 * WM_COMMAND, and StopListening clears it; both do nothing without sessionEnd_.
 */
#include "WindowExit.h"

#include "MainWindowCommands.h"
#include "SessionEnd.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"

namespace beamora::sender {

namespace bui = beamora::ui;

void WindowExit::Listen(bui::HWND window) {
  if (!sessionEnd_) return;
  sessionEnd_->SetNotice([window] { bui::PostMessage(window, bui::WM_COMMAND, kEndSession, 0); });
}

void WindowExit::StopListening() {
  if (sessionEnd_) sessionEnd_->SetNotice(nullptr);
}

}  // namespace beamora::sender
