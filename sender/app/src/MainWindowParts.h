#pragma once
// What the main window is made of: the concepts it routes to, the views through which they reach
// the window back, and the factories tests replace. Only the window's own sources see it.

#include <atomic>
#include <memory>

#include "CTipWnd.h"
#include "CommandHandOver.h"
#include "ExtendedScreen.h"
#include "Logger.h"
#include "MachineSetup.h"
#include "MainBarCanvas.h"
#include "MainDialogHost.h"
#include "MainDlg.h"
#include "MainWindowCommands.h"
#include "MainWindowEvents.h"
#include "MenuCommands.h"
#include "PlayControls.h"
#include "QZSClient.h"
#include "ReceiverConnection.h"
#include "ReceiverModel.h"
#include "SettingsAndProfiles.h"
#include "StartupPicture.h"
#include "WindowExit.h"
#include "WindowPrompts.h"
#include "beamora/desktop/FileChooser.h"

namespace beamora::sender {

struct CKVinMainDlg::Parts {
  // The views: each a concept's host, implemented by the window.
  class CanvasView;
  class ConnectionView;
  class EventsView;
  class MachineView;
  class MenuView;
  class PlayView;
  class PopupLoginDialogs;
  class ProfileView;
  class PromptsView;

  // Each view with the concept it hosts, in the source that defines the view.
  void MakeMenuCommands(CKVinMainDlg& window);
  void MakePlayControls(CKVinMainDlg& window);
  void MakeCanvas(CKVinMainDlg& window);  // after the play controls, the controls' input
  // The Wi-Fi switch's dialogs and settings as the window's.
  static std::unique_ptr<WifiJoinHost> MakeWifiHost(CKVinMainDlg& window);

  // Destroyed from the bottom up, so the order is the point: each view is declared before the
  // concept it hosts (it outlives it), and the log first of all, since everything below may log
  // through it up to its end (the events, the audio routing's threads).
  // The application's log: Deskcast_App.log while logging is on, silent otherwise.
  std::unique_ptr<Logger> m_pLogger = std::make_unique<Logger>();
  std::unique_ptr<MainDialogHost> m_popupHost;
  WindowExit m_exit;
  SettingsAndProfiles m_settings;
  std::unique_ptr<MachineSetupHost> m_machineView;
  std::unique_ptr<MachineSetup> m_machine;
  std::unique_ptr<beamora::sender::ui::CTipWnd> m_pTipWnd;
  std::unique_ptr<StartupPicture> m_startupPicture;
  std::unique_ptr<PromptsHost> m_promptsView;
  std::unique_ptr<WindowPrompts> m_prompts;
  ClientFactory m_makeClient;
  ExtendedScreenFactory m_makeExtended;
  StartupPictureFactory m_makePicture;
  MediaItem::ChooserFactory m_makeChooser{beamora::desktop::MakeDesktopFileChooser};
  std::unique_ptr<PlayControlsHost> m_playView;
  // The play controls own the presentation's state the events and the drawing work on.
  std::unique_ptr<PlayControls> m_playControls;
  // The window the client's threads post their events to: set once the window exists and
  // cleared before it goes, so that they never read the handle the GUI thread clears.
  std::atomic<beamora::ui::HWND> m_eventTarget{nullptr};
  std::unique_ptr<MainWindowView> m_eventsView;
  std::unique_ptr<MainWindowEvents> m_events;
  ReceiverModel m_model;
  std::unique_ptr<MenuCommandsHost> m_menuView;
  std::unique_ptr<MenuCommands> m_menu;
  std::unique_ptr<ConnectionHost> m_connectionView;
  std::unique_ptr<ReceiverConnection> m_connection;
  std::unique_ptr<QZSClient> m_pClient;
  // The command hand-over of second starts, with its clients; its exit while it waits for the
  // audio switch.
  CommandHandOver m_handOver;
  bool m_handOverExit = false;
  std::unique_ptr<MainBarCanvasHost> m_canvasView;
  std::unique_ptr<MainBarCanvas> m_canvas;
  beamora::ui::POINT m_dragOrigin{0, 0};
};

}  // namespace beamora::sender
