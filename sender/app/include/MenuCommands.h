#pragma once
// The settings menu's commands: the menu built from the window's state, and one handler per menu
// id. Most handlers flip one setting, write it at once and restart a running presentation so
// that it takes effect; the update check and the firmware upgrade are UpdateAndFirmware's. The
// choices the window acts on (MenuChoices) are kept here. GUI thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "DialogKind.h"
#include "MenuChoices.h"
#include "MenuPrompts.h"
#include "SettingsMenu.h"
#include "UpdateAndFirmware.h"
#include "beamora/desktop/FileChooser.h"
#include "beamora/ui/Types.h"

class QZSClient;
class ReceiverModel;
class SenderSettings;
struct ReceiverSelection;

namespace beamora::sender {

class ExtendedScreen;
class ProfileWindow;
class SettingsAndProfiles;
class PresentationFields;
namespace ui {
class CKVCommonDlg;
class DialogClient;
class DialogHost;
}  // namespace ui

// How long an address handed to the browser may take to fail before it counts as opened.
inline constexpr uint32_t kBrowserStartWaitMs = 5000;

// What the menu's commands need of the window and its other parts.
class MenuCommandsHost {
 public:
  virtual ~MenuCommandsHost() = default;

  // --- What the menu shows ---
  virtual QZSClient* Client() = 0;
  // The client's status; QZSClient::kStatusDisconnected without a client.
  virtual int ClientState() = 0;
  // The settings as read and written so far; null without a settings file.
  virtual const SenderSettings* Settings() = 0;
  // The one way the commands change a setting: one key of the settings file (values() follows);
  // a key the file did not take is logged. Nothing without a settings file.
  virtual void WriteSetting(const std::wstring& key, const std::wstring& value) = 0;
  virtual const ReceiverModel& Model() = 0;
  virtual int OsCode() = 0;
  virtual ExtendedScreen* Extended() = 0;
  virtual bool IsRouterViewShown() = 0;
  virtual PresentationFields& Play() = 0;
  virtual ReceiverSelection& Selection() = 0;
  // The attached display's landscape modes (width, height), smallest first.
  virtual const std::set<std::pair<int, int>>& LandscapeModes() = 0;
  virtual const std::string& ProgramFolder() = 0;

  // --- Prompts of the window ---
  virtual int ShowDialogText(ui::DialogKind kind, beamora::ui::UINT titleId,
                             const std::wstring& text) = 0;
  virtual void ShowMessage(beamora::ui::UINT titleId, beamora::ui::UINT textId) = 0;
  // A popup dialog of kind with the window's parent, font and layering; dialogHost null: the
  // window's popup host; client null: none (both not owned, outliving the dialog).
  virtual std::unique_ptr<ui::CKVCommonDlg> MakeDialog(ui::DialogKind kind,
                                                       ui::DialogHost* dialogHost,
                                                       ui::DialogClient* client) = 0;
  virtual std::unique_ptr<ProfileWindow> MakeProfileWindow() = 0;
  virtual SettingsAndProfiles& Profiles() = 0;
  virtual std::unique_ptr<beamora::desktop::FileChooser> CreateFileChooser() = 0;
  virtual uintptr_t OwnerWindow() = 0;

  // --- What the commands do to the window ---
  virtual void StartPresentation(int position) = 0;
  virtual int StopPresentation() = 0;
  // The presentation started as the play button starts it, with coding, and its view shown.
  virtual void StartPresentationWithCoding(int position, int coding) = 0;
  virtual void ShowPresentationView() = 0;
  virtual void Redraw() = 0;
  // The bar back in its start-up place on the main screen.
  virtual void CenterBar() = 0;
  // Set while a source switch runs: its own display changes restart nothing.
  virtual uint8_t& DisplaySwitchFlag() = 0;
  // The switch changed the screen to width x height: that change's notice, coming later
  // through the window's queue, restarts nothing either.
  virtual void ExpectOwnDisplayChange(int width, int height) = 0;
  virtual void SetLayered(bool layered) = 0;
  // The presentation restarted with or without the capture layer.
  virtual void RestartCapture(bool layer) = 0;
  // The desktop's composition switched off or on where the system lets it be switched.
  virtual void SetDwmComposition(bool disable) = 0;
  // The sender's power hold on or back as it was.
  virtual void HoldPower(bool on) = 0;
  virtual void ToggleRepeat() = 0;
  virtual void ToggleSpeedyMode() = 0;
  virtual void SetCursorSize(int size) = 0;
  // The on-screen login code for a while.
  virtual void ShowLoginCode(const std::wstring& code) = 0;
  // Ends the connection (after a confirmation while presenting) and searches again.
  virtual void SearchAgain() = 0;
  // After the AP-client dialog: whether the receiver is to reboot (its signal is not watched
  // then, nor the login code shown).
  virtual void ExpectReboot(bool reboot) = 0;
  // The wait after which the program logs out and ends, the receiver rebooting.
  virtual void StartExitAfterWifiTimer() = 0;
  virtual void SaveWifiCredentials(const std::wstring& wifiKey) = 0;
  // The bar drawn once more and hidden.
  virtual void HideBar() = 0;
  virtual void ExitApp() = 0;
  // The installer was handed to the browser: nothing pending holds the exit off.
  virtual void ExitForInstaller() = 0;
};

class MenuCommands {
 public:
  // quit: set by the exit (borrowed, as the host is).
  MenuCommands(MenuCommandsHost& host, std::unique_ptr<MenuPrompts> prompts,
               const std::atomic<bool>& quit);
  ~MenuCommands();
  MenuCommands(const MenuCommands&) = delete;
  MenuCommands& operator=(const MenuCommands&) = delete;

  // The prompts the commands ask from here on.
  void UsePrompts(std::unique_ptr<MenuPrompts> prompts) { prompts_ = std::move(prompts); }

  SettingsMenuState MenuState();
  // The settings menu under the menu button; the chosen id arrives as WM_COMMAND.
  void ShowPopupMenu();
  // A menu id's handler; false for an id that is no menu command.
  bool OnMenuCommand(unsigned id);
  // Stops a running presentation, gives the client the display size of the ResolutionMode
  // setting (the largest, middle or smallest landscape mode) and starts it again.
  void ApplyResolutionMode();
  // The receiver took its new Wi-Fi client settings: tell the user, forget the profiles, hide.
  void OnApClientConfigured();
  // Menu commands 2022 and 2023: the profile editor filled from the connection as a new
  // profile, and the profile list. The profile file is rewritten only when the dialog ends with
  // OK; false when nothing was written.
  bool OnSaveProfileAs();
  bool OnManageProfile();
  void OnAbout();
  // The virtual extended screen becomes the source (also after a login that chose it); a running
  // presentation restarts on it.
  void OnSourceVirtualExtended();
  // Starts the token writer for this program.
  void OnMakeToken();
  // The client's split position while it presents (0 full screen, 1 to 4); -1 otherwise.
  int PresentingPosition();
  // Opens an address in the user's browser; 0 when it was handed over, kErrorNoAssociation when
  // no browser could be started for it (waits up to kBrowserStartWaitMs, drawing meanwhile).
  int OpenAddress(const std::string& url);
  // OpenAddress, and a message to the user when no browser could be started; true when one took
  // the address.
  bool OpenAddressOrTell(const std::string& url);

  // The menu's choices the window acts on (capture layer, cursor, quality, Wi-Fi join).
  MenuChoices& Choices() { return m_choices; }
  UpdateAndFirmware& Updates() { return updates_; }

 private:
  class UpdateView;
  void OnSearchRemoteBox();
  void SetResolution(unsigned id);
  void SetQuality(bool best);
  void SetEncoding(unsigned id);
  void OnApClientSetup();
  void OnTvOffsetCompensation();
  void OnSourceMainScreen();
  // After a source switch: a running presentation restarts on the new source, which is kept as
  // the ProjectMode setting.
  void RestartOnSource(const wchar_t* projectMode);
  // After a switch: when the screen's size before it (width x height; known: it could be read)
  // changed, the window is told that the new size is the switch's own.
  void NoteOwnDisplayChange(ExtendedScreen& extended, bool known, int width, int height);
  void OnAutoPowerManagement();
  void OnHideUI();
  void OnAdvancedScreenCapture();
  // The display's acceleration and the desktop's composition as the capture layer wants them.
  void ApplyCaptureLayerDisplay(bool layer);
  void WriteMenuSetting(const wchar_t* key, bool on);

  MenuCommandsHost& host_;
  std::unique_ptr<MenuPrompts> prompts_;
  MenuChoices m_choices;
  std::unique_ptr<UpdateAndFirmwareHost> updateView_;
  UpdateAndFirmware updates_;
};

}  // namespace beamora::sender
