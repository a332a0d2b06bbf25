#pragma once
// The sender's settings file and its connection profiles as the main window works with them: the
// settings file, read at start-up and written one key at a time; the profile the current
// connection came from (the quick connect's choice, or what a login filled in) and its save as
// section "1" for the next start; and the menu's profile commands, which save the connection as a
// new profile or edit the list. The profile commands reach the window only through ProfileWindow.
// GUI thread.

#include <memory>
#include <string>

#include "DialogKind.h"
#include "ProfileStore.h"
#include "ReceiverSelection.h"

class SenderSettings;
namespace beamora::sender::ui {
class CKVCommonDlg;
class DialogClient;
}  // namespace beamora::sender::ui

namespace beamora::sender {

// What the profile commands need of the window: its popup dialogs, the connection they describe
// and the user's warnings. The window gives one; a test gives its own.
class ProfileWindow {
 public:
  virtual ~ProfileWindow() = default;
  // A popup dialog of kind, with the window's host, parent, font and layering, and client (not
  // owned, outliving the dialog).
  virtual std::unique_ptr<ui::CKVCommonDlg> MakeDialog(ui::DialogKind kind,
                                                       ui::DialogClient* client) = 0;
  // The receiver connected now (its name, address, user and code).
  virtual const ReceiverSelection& Connection() = 0;
  // Whether a receiver is connected.
  virtual bool Connected() = 0;
  // Tells the user what went wrong, in the wide message box.
  virtual void Warn(const std::wstring& text) = 0;
};

class SettingsAndProfiles {
 public:
  SettingsAndProfiles();
  ~SettingsAndProfiles();
  SettingsAndProfiles(const SettingsAndProfiles&) = delete;
  SettingsAndProfiles& operator=(const SettingsAndProfiles&) = delete;

  // The settings file of the program in program_folder, read.
  void OpenSettings(const std::string& program_folder);
  void CloseSettings();
  // Null before OpenSettings and after CloseSettings.
  SenderSettings* Settings() const { return settings_.get(); }
  // One key of the settings file; false when the file did not take it (or there is none).
  [[nodiscard]] bool WriteSetting(const std::wstring& key, const std::wstring& value);
  // The FilterPrefixWord setting; empty before the settings are read.
  std::wstring FilterPrefixWord() const;

  // The profile of the current connection, and whether the user chose it (quick connect) rather
  // than a login filling it in.
  ui::ConnectionProfile& Current() { return current_; }
  const ui::ConnectionProfile& Current() const { return current_; }
  bool Chosen() const { return chosen_; }
  void Choose(const ui::ConnectionProfile& profile);
  void ForgetChoice() { chosen_ = false; }
  // Section "1" of the profile file becomes the current profile, its network only when this
  // connection's Wi-Fi switch joined it (ssidUsed); false when it was not written.
  [[nodiscard]] bool SaveCurrent(bool ssidUsed) const;

  // The profile editor filled from the connection, its profile added to the file; false when
  // nothing was written (no connection, an unreadable file, cancelled, or the write failed).
  bool SaveConnectionAs(ProfileWindow& window);
  // The profile list with its add, edit and remove; the file rewritten on OK. False when
  // nothing was written.
  bool ManageProfiles(ProfileWindow& window);

 private:
  std::unique_ptr<SenderSettings> settings_;
  ui::ConnectionProfile current_;
  bool chosen_ = false;
};

}  // namespace beamora::sender
