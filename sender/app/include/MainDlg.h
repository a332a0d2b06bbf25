#pragma once
// The sender's main window: a frameless modal dialog of the class "Beamora Sender", the hub
// through which clicks, menu commands, command-file hand-overs, the client's events and the exit
// arrive. It routes them to the parts that own their state: the play controls and the
// presentation (PlayControls, over PresentationActions), the client's events and timers
// (MainWindowEvents), the receiver search, login and Wi-Fi switch (ReceiverConnection,
// ReceiverModel), the settings file and the connection profiles (SettingsAndProfiles), the settings
// menu's commands (MenuCommands, with UpdateAndFirmware and the MenuPrompts a test swaps with
// UseMenuPrompts), what the start switches on the machine and the exit puts back (MachineSetup),
// where the exit stands (WindowExit), the messages and questions put to the user (WindowPrompts),
// and the bar's surface: its controls, views, back buffer and drawing (MainBarCanvas). Tests give
// their own prompts, client, extended screen and start-up picture through the Use...Factory
// members; the virtual members left are the seams the window's tests still replace.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CKVContainer.h"
#include "CKVImageDrawing.h"
#include "CommandHandOver.h"
#include "ExtendedScreen.h"
#include "MachineSetup.h"
#include "MainBarCanvas.h"
#include "MainDlgEventSink.h"
#include "MainWindowCommands.h"
#include "MainWindowEvents.h"
#include "MenuCommands.h"
#include "MenuPrompts.h"
#include "PlayControls.h"
#include "ProfileStore.h"
#include "ReceiverConnection.h"
#include "ReceiverModel.h"
#include "SettingsAndProfiles.h"
#include "SettingsMenu.h"
#include "WindowExit.h"
#include "WindowPrompts.h"
#include "beamora/desktop/FileChooser.h"
#include "beamora/ui/Dialog.h"
#include "beamora/ui/GdiHolders.h"
#include "beamora/ui/WaitableThread.h"

class Logger;
class QZSClient;
class WifiJoinHost;
class SenderSettings;
namespace beamora::sender {
class SessionEnd;
class StartupPicture;
class MainDialogHost;
}  // namespace beamora::sender
namespace beamora::sender::ui {
class CTipWnd;
}

namespace beamora::sender {

// The presentation view reset stops kTimerAudioRefresh and kTimerSignal (MainWindowTimers.h).

class CKVinMainDlg : public beamora::ui::CDialog,
                     public beamora::sender::ui::CKVImageDrawing,
                     public MainDlgEventSink {
 public:
  CKVinMainDlg();
  ~CKVinMainDlg() override;

  // --- The bar's surface: its controls, views, back buffer, shape and drawing ---
  MainBarCanvas& Canvas() { return *m_canvas; }
  // The canvas's view change and redraw, which every part of the window asks for.
  void ShowPanel(int view) { m_canvas->ShowPanel(view); }
  int Redraw() { return m_canvas->Redraw(); }
  void SetConnectResult(int result);
  QZSClient* Client() const { return m_pClient.get(); }
  // A copy of the FilterPrefixWord setting; empty before the settings are read.
  std::wstring GetFilterPrefixWord() const { return m_settings.FilterPrefixWord(); }

  // --- Play controls and presentation actions (PlayControls) ---
  PlayControls& Play() { return *m_playControls; }
  // Before the window runs: a test's start of the presentation, a test's file chooser.
  void UsePresentationStart(std::unique_ptr<PresentationStart> start);
  void UseFileChooserFactory(MediaItem::ChooserFactory make) { m_makeChooser = std::move(make); }

  // MainDlgEventSink
  // Any thread: hands the event to the window's thread (MainWindowEvents::Post).
  void QZSClientEXDoEvent(const wchar_t* eventName) override;
  uint8_t VideoStopFlag() const override { return 0; }
  // The recording source selected at start, and the preferred devices found virtual.
  uint8_t AudioRouteFlag1() const override { return m_machine->AudioRouteFlag1(); }
  uint8_t AudioRouteFlag2() const override { return m_machine->AudioRouteFlag2(); }
  // Any thread: null once the window has begun to go.
  beamora::ui::HWND MainWindowHandle() const override { return m_eventTarget.load(); }

  // The search view's offers the views show.
  uint8_t m_bReconnectOffer = 0;
  uint8_t m_bLinkBroken = 0;

  // --- Search, login and the client's events (GUI thread) ---
  // The host every popup dialog of the window runs with; lives as long as the window.
  MainDialogHost& PopupHost() { return *m_popupHost; }
  // The search, the login, the quick connect, the reconnect and the Wi-Fi switch; made at its
  // first use.
  ReceiverConnection& Connection();
  // A test's connection in place of the window's, made with the window's host; before DoModal.
  void UseConnectionFactory(
      std::function<std::unique_ptr<ReceiverConnection>(ConnectionHost&)> make);
  // The hand-over's command clients: index of the one for the dotted address, -1 when none; and
  // the one for it made (connected) when missing, -1 on failure.
  int FindCommandClient(const std::string& addressText) const;
  int CreateCommandClient(const std::string& addressText);
  MainWindowEvents& Events();
  // The settings file, the current connection's profile and the profile commands.
  SettingsAndProfiles& SettingsProfiles() { return m_settings; }
  // The logged-in receiver's model: which views, menu entries and capture defaults it allows.
  ReceiverModel& Model() { return m_model; }
  const ReceiverModel& Model() const { return m_model; }

  // --- The settings menu's commands, the update check and the firmware upgrade ---
  MenuCommands& Menu() { return *m_menu; }
  MenuChoices& Choices() { return m_menu->Choices(); }
  void UseMenuPrompts(std::unique_ptr<MenuPrompts> prompts) {
    m_menu->UsePrompts(std::move(prompts));
  }
  void OnSysCommand(beamora::ui::UINT id);

  bool PreTranslateMessage(beamora::ui::MSG* msg) override;
  // The orderly exit (the system menu's close, menu command 2015, the command file's "Exit").
  void ExitApp();
  // The exit of a session that ends under the sender: nobody is asked, an audio switch in
  // progress is waited for.
  void EndSession();
  // What the start switched on this machine and the exit puts back; the program's exit runs
  // its RestoreAtExit too when the window's loop ended without the exit (the display went away).
  MachineSetup& Machine() { return *m_machine; }

  // The messages and questions put to the user; a test gives its own before the window runs.
  WindowPrompts& Prompts() { return *m_prompts; }
  void UsePromptsFactory(const std::function<std::unique_ptr<WindowPrompts>(PromptsHost&)>& make);
  // The parts start-up makes; a test gives its own before the window runs. A picture factory
  // that makes none leaves the start without a picture.
  using ClientFactory = std::function<std::unique_ptr<QZSClient>()>;
  using ExtendedScreenFactory = MachineSetup::ExtendedScreenFactory;
  using StartupPictureFactory = std::function<std::unique_ptr<StartupPicture>(
      beamora::sender::ui::DialogHost&, const std::wstring& fontFace)>;
  void UseClientFactory(ClientFactory make) { m_makeClient = std::move(make); }
  void UseExtendedScreenFactory(ExtendedScreenFactory make) { m_makeExtended = std::move(make); }
  void UseStartupPictureFactory(StartupPictureFactory make) { m_makePicture = std::move(make); }

  // The virtual extended screen; null before start-up made it.
  ExtendedScreen* Extended() const { return m_machine->Extended(); }
  const std::string& program_folder() const { return m_machine->program_folder(); }
  int os_code() const { return m_machine->os_code(); }
  SenderSettings* settings() const { return m_settings.Settings(); }
  // One key of the settings file; a key the file did not take is logged by name (values may be
  // secrets), since the setting is then lost at the next start.
  void WriteSetting(const std::wstring& key, const std::wstring& value);
  // The start-up picture's window while it shows; null before and after.
  beamora::ui::HWND StartupPictureWindow();
  // Ends the start-up picture (when it still shows) and waits for its thread.
  void StopStartupPicture();

  // Where the exit stands, and the termination signal's way to the window (kEndSession).
  WindowExit& Exit() { return m_exit; }

  // The application's log: Deskcast_App.log while logging is on, silent otherwise. Declared
  // before everything that logs through it (the events, the audio routing's threads), so it
  // outlives them all.
  std::unique_ptr<Logger> m_pLogger;

 protected:
  bool OnInitDialog() override;
  beamora::ui::LRESULT WindowProc(beamora::ui::UINT message, beamora::ui::WPARAM wParam,
                                  beamora::ui::LPARAM lParam) override;
  void OnOK() override;
  void OnCancel() override {}

  // Steps of the window's parts; the virtual ones are where the window tests replace a part.
  bool LoggingEnabled();
  // Reads the command file (taken away as it is read) and performs its action with the
  // command clients; a read request that arrives while one runs is served after it.
  void RunCommandFile();
  void ShowAutoReconnectDialog();
  // Closes the dialog the window runs at the moment (a login or receiver-list dialog).
  void CloseOpenDialogs();
  // Whether the router view of the search shows (its search entry is grayed then).
  bool IsRouterViewShown();
  // Prompts()'s two messages, for the parts that ask the window by name.
  int ShowDialogText(int kind, beamora::ui::UINT titleId, const std::wstring& text) {
    return m_prompts->ShowDialogText(kind, titleId, text);
  }
  void ShowMessage(beamora::ui::UINT titleId, beamora::ui::UINT textId) {
    m_prompts->ShowMessage(titleId, textId);
  }

  // The file chooser of the media and firmware picks; the desktop's unless a test gives another.
  std::unique_ptr<beamora::desktop::FileChooser> CreateFileChooser() { return m_makeChooser(); }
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
  // The menu's commands with the window as their host (MainDlgMenu.cpp).
  std::unique_ptr<MenuCommands> MakeMenuCommands();

  class ConnectionView;
  class EventsView;
  class ExtendedView;
  class MenuView;
  class PopupLoginDialogs;
  class PlayView;
  class ProfileView;
  void MakePlayControls();
  // The Wi-Fi switch's dialogs and settings as the window's.
  std::unique_ptr<WifiJoinHost> CreateWifiHost();

  std::unique_ptr<MainDialogHost> m_popupHost;
  WindowExit m_exit;
  SettingsAndProfiles m_settings;
  class MachineView;
  std::unique_ptr<MachineSetupHost> m_machineView;
  std::unique_ptr<MachineSetup> m_machine;
  std::unique_ptr<beamora::sender::ui::CTipWnd> m_pTipWnd;
  std::unique_ptr<StartupPicture> m_startupPicture;
  class PromptsView;
  std::unique_ptr<PromptsHost> m_promptsView;
  std::unique_ptr<WindowPrompts> m_prompts;
  ClientFactory m_makeClient;
  ExtendedScreenFactory m_makeExtended;
  StartupPictureFactory m_makePicture;
  // The start-up picture on its own thread (kind 17 of the popup dialog), when one is made.
  void StartStartupPicture();

  // The play controls own the presentation's state the events and the drawing work on.
  MediaItem::ChooserFactory m_makeChooser{beamora::desktop::MakeDesktopFileChooser};
  std::unique_ptr<PlayControlsHost> m_playView;  // a PlayView
  std::unique_ptr<PlayControls> m_playControls;
  // The window the client's threads post their events to: set once the window exists and
  // cleared before it goes, so that they never read the handle the GUI thread clears.
  std::atomic<beamora::ui::HWND> m_eventTarget{nullptr};
  std::unique_ptr<MainWindowView> m_eventsView;
  std::unique_ptr<MainWindowEvents> m_events;
  ReceiverModel m_model;
  std::unique_ptr<MenuCommandsHost> m_menuView;
  std::unique_ptr<MenuCommands> m_menu;
  std::unique_ptr<ConnectionHost> m_connectionView;  // a ConnectionView
  std::unique_ptr<ReceiverConnection> m_connection;
  std::unique_ptr<QZSClient> m_pClient;
  // The command hand-over of second starts, with its clients.
  CommandHandOver m_handOver;
  class CanvasView;
  void MakeCanvas();
  std::unique_ptr<MainBarCanvasHost> m_canvasView;  // a CanvasView; outlives the canvas
  std::unique_ptr<MainBarCanvas> m_canvas;

  beamora::ui::POINT m_dragOrigin{0, 0};
};

// Closes every "Auto Reconnecting" window of this process: ten passes at least, 200 ms apart,
// until none is left, dispatching messages meanwhile.
void CloseReconnectingWindows();

// Registers the main window's class (a copy of the framework's dialog class) once.
void RegisterMainWindowClass();

}  // namespace beamora::sender
