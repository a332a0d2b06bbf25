#pragma once
// The sender's main window: a frameless modal dialog of the class "Beamora Sender" where clicks,
// menu commands, command-file hand-overs, the client's events and the exit arrive. It keeps its
// state in its parts (MainWindowParts.h) and routes each message to the one that owns it:
//   Canvas()            MainBarCanvas        controls, views, back buffer, drawing, shape
//   Play()              PlayControls         the play controls, the presentation's actions
//   Events()            MainWindowEvents     the client's events and the window's timers
//   Connection()        ReceiverConnection   search, login, quick connect, reconnect, Wi-Fi
//   Model()             ReceiverModel        what the logged-in receiver allows
//   SettingsProfiles()  SettingsAndProfiles  the settings file, the connection profiles
//   Menu()              MenuCommands         the settings menu's commands, update, firmware
//   Machine()           MachineSetup         what the start changes and the exit puts back
//   Exit()              WindowExit           where the exit stands
//   Prompts()           WindowPrompts        the messages and questions put to the user
// Tests give their own parts through the Use... members before the window runs.

#include <functional>
#include <memory>
#include <string>

#include "CKVImageDrawing.h"
#include "DialogKind.h"
#include "MachineSetup.h"
#include "MainDlgEventSink.h"
#include "MediaItem.h"
#include "beamora/ui/Dialog.h"

class MainWindowEvents;
class QZSClient;
class ReceiverModel;
class SenderSettings;

namespace beamora::sender::ui {
class DialogHost;
}
namespace beamora::sender {
class ConnectionHost;
class ExtendedScreen;
class MainBarCanvas;
class MainDialogHost;
class MenuChoices;
class MenuCommands;
class MenuPrompts;
class PlayControls;
class PresentationStart;
class PromptsHost;
class ReceiverConnection;
class SettingsAndProfiles;
class StartupPicture;
class WindowExit;
class WindowPrompts;

class CKVinMainDlg : public beamora::ui::CDialog,
                     public beamora::sender::ui::CKVImageDrawing,
                     public MainDlgEventSink {
 public:
  CKVinMainDlg();
  ~CKVinMainDlg() override;

  // The parts; Connection() and Events() are made at their first use.
  MainBarCanvas& Canvas();
  PlayControls& Play();
  MainWindowEvents& Events();
  ReceiverConnection& Connection();
  ReceiverModel& Model();
  const ReceiverModel& Model() const;
  SettingsAndProfiles& SettingsProfiles();
  MenuCommands& Menu();
  MenuChoices& Choices();
  MachineSetup& Machine();
  WindowExit& Exit();
  WindowPrompts& Prompts();
  // The host every popup dialog of the window runs with; lives as long as the window.
  MainDialogHost& PopupHost();
  QZSClient* Client() const;  // null before start-up made it

  // Before the window runs, a test's own parts. A picture factory that makes none leaves the
  // start without a picture.
  using ClientFactory = std::function<std::unique_ptr<QZSClient>()>;
  using ExtendedScreenFactory = MachineSetup::ExtendedScreenFactory;
  using StartupPictureFactory = std::function<std::unique_ptr<StartupPicture>(
      beamora::sender::ui::DialogHost&, const std::wstring& fontFace)>;
  void UseClientFactory(ClientFactory make);
  void UseExtendedScreenFactory(ExtendedScreenFactory make);
  void UseStartupPictureFactory(StartupPictureFactory make);
  void UsePresentationStart(std::unique_ptr<PresentationStart> start);
  void UseFileChooserFactory(MediaItem::ChooserFactory make);
  void UseMenuPrompts(std::unique_ptr<MenuPrompts> prompts);
  void UsePromptsFactory(const std::function<std::unique_ptr<WindowPrompts>(PromptsHost&)>& make);
  void UseConnectionFactory(
      std::function<std::unique_ptr<ReceiverConnection>(ConnectionHost&)> make);

  // What every part asks of the window.
  void ShowPanel(int view);
  int Redraw();
  void SetConnectResult(int result);
  int ShowDialogText(ui::DialogKind kind, beamora::ui::UINT titleId, const std::wstring& text);
  void ShowMessage(beamora::ui::UINT titleId, beamora::ui::UINT textId);
  SenderSettings* settings() const;
  // One key of the settings file; a key the file did not take is logged by name (values may be
  // secrets), since the setting is then lost at the next start.
  void WriteSetting(const std::wstring& key, const std::wstring& value);
  ExtendedScreen* Extended() const;  // null before start-up made it
  const std::string& program_folder() const;

  // The orderly exit (the system menu's close, menu command 2015, the command file's "Exit").
  void ExitApp();
  // The exit of a session that ends under the sender: nobody is asked, an audio switch in
  // progress is waited for.
  void EndSession();
  // What the command hand-over left for the window: the reasons its actions were not carried
  // out, shown one by one, and its exit (tried again while the audio switch holds the exit off).
  void OnHandOverNotes();
  // This start's own command waits in the command file: it is read once the window is up.
  void ReadCommandFileWhenUp() { m_readCommandFileWhenUp = true; }
  // The start-up picture's window while it shows, null before and after; and its end, waiting
  // for its thread.
  beamora::ui::HWND StartupPictureWindow();
  void StopStartupPicture();

  // MainDlgEventSink: any thread.
  void QZSClientEXDoEvent(const wchar_t* eventName) override;
  uint8_t VideoStopFlag() const override { return 0; }
  uint8_t AudioRouteFlag1() const override;
  uint8_t AudioRouteFlag2() const override;
  // Null once the window has begun to go.
  beamora::ui::HWND MainWindowHandle() const override;

  void OnSysCommand(beamora::ui::UINT id);
  bool PreTranslateMessage(beamora::ui::MSG* msg) override;

 protected:
  bool OnInitDialog() override;
  beamora::ui::LRESULT WindowProc(beamora::ui::UINT message, beamora::ui::WPARAM wParam,
                                  beamora::ui::LPARAM lParam) override;
  void OnOK() override;
  void OnCancel() override {}
  // Frameless: a press anywhere on the bar's own pixels drags it; releases end slider clicks.
  void OnLButtonDown(beamora::ui::UINT flags, beamora::ui::POINT pt) override;
  void OnMouseMove(beamora::ui::UINT flags, beamora::ui::POINT pt) override;
  void OnLButtonUp(beamora::ui::UINT flags, beamora::ui::POINT pt) override;
  void OnTimer(beamora::ui::UINT_PTR id) override;
  void OnPaint() override;
  void OnShowWindow(bool show, beamora::ui::UINT status) override;
  void OnDestroy() override;
  bool OnEraseBkgnd(beamora::ui::WPARAM) override { return true; }

 private:
  struct Parts;
  std::unique_ptr<Parts> m_parts;
  bool m_readCommandFileWhenUp = false;

  // Steps of the messages above.
  void ShowAutoReconnectDialog();
  // Closes the dialog the window runs at the moment (a login or receiver-list dialog).
  void CloseOpenDialogs();
};

// Closes every "Auto Reconnecting" window of this process: ten passes at least, 200 ms apart,
// until none is left, dispatching messages meanwhile.
void CloseReconnectingWindows();

// Registers the main window's class (a copy of the framework's dialog class) once.
void RegisterMainWindowClass();

}  // namespace beamora::sender
