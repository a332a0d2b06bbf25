#pragma once
// The sender's main window: a frameless modal dialog of the class "Beamora Sender", the hub
// through which command-file hand-overs, worker notices and the exit arrive. Later parts of the
// window (layout and drawing, search and login, timers, the play controls, Wi-Fi, audio,
// power) come in through the virtual seams below, which do nothing here.

#include <sys/types.h>

#include <string>

#include "beamora/ui/Dialog.h"

namespace beamora::sender {

// Private WM_COMMAND ids.
inline constexpr unsigned kShowAutoReconnect = 10296;  // with lParam kShowAutoReconnectParam
inline constexpr intptr_t kShowAutoReconnectParam = 10297;
inline constexpr unsigned kWifiNotice = 50000;
inline constexpr unsigned kPresentationStopped = 50011;
inline constexpr unsigned kPlivonCommonExit = 10289;
inline constexpr int kMainWidth = 238;
inline constexpr int kMainHeight = 64;

// Whether a message of process sender may reach the main window of process self: its own
// process anything; another only WM_COMMAND 10291 (read the command file) and 10296/10297 (show
// the auto-reconnect), WM_CLOSE and WM_SYSCOMMAND SC_RESTORE.
bool MainWindowAcceptsFrom(pid_t sender, pid_t self, unsigned message, uintptr_t wParam,
                           intptr_t lParam);

class CKVinMainDlg : public beamora::ui::CDialog {
 public:
  CKVinMainDlg();
  ~CKVinMainDlg() override;

  bool PreTranslateMessage(beamora::ui::MSG* msg) override;
  // The orderly exit (the system menu's close, menu command 2015, the command file's "Exit").
  virtual void ExitApp();

  const std::string& program_folder() const { return program_folder_; }

 protected:
  bool OnInitDialog() override;
  beamora::ui::LRESULT WindowProc(beamora::ui::UINT message, beamora::ui::WPARAM wParam,
                                  beamora::ui::LPARAM lParam) override;
  void OnOK() override;
  void OnCancel() override {}

  // Seams of the later parts.
  virtual bool LoggingEnabled() { return false; }
  virtual void RunCommandFile() {}
  virtual void ShowAutoReconnectDialog() {}
  virtual void OnWifiNotice(intptr_t /*lParam*/) {}
  virtual void OnPresentationStopped() {}
  virtual void CreateControls() {}
  virtual bool BusyForExit() { return false; }

  // Lets the program (the executable beside which the sender runs) through the firewall.
  void OpenFirewall();

 private:
  std::string program_folder_;
};

// Registers the main window's class (a copy of the framework's dialog class) once.
void RegisterMainWindowClass();

}  // namespace beamora::sender
