#pragma once
// The main window's asynchronous input: the client's events, its timers and the messages for the
// client's error codes. The client raises events on its network threads; Post turns each into a
// message to the window, so every event is handled on the GUI thread, in the order raised, like
// the presentation-stopped command. Everything else here runs on the GUI thread.
//
// The window owns this object and implements MainWindowView, through which the events and timers
// change what the window shows. Timers are the window's own (SetTimer on View().Window()).

#include <cstdint>

#include "MainWindowTimers.h"
#include "PresentationActions.h"
#include "beamora/ui/Types.h"

class Logger;
class QZSClient;

// WM_COMMAND id of a client event handed to the GUI thread; lParam is the ClientEvent.
inline constexpr unsigned kClientEventCommand = 50012;

enum class ClientEvent : intptr_t {
  kOther = 0,
  kDeviceNotice,
  kStartPlayImage,
  kSendIBError,
  kConnectClose,
  kStopPlayImage,
  kStopVideo,
  kFindingTheDMRByIP,
  kDlnaDisconnect,
};

// By exact, case-sensitive name; kOther for any other name or null.
ClientEvent ClientEventFromName(const wchar_t* name);

namespace beamora::sender {
// The three views of the bar (ShowPanel).
inline constexpr int kViewSearch = 10007;
inline constexpr int kViewPresentation = 10029;
inline constexpr int kViewStreaming = 10030;
// WM_COMMAND id of the presentation-stopped command.
inline constexpr unsigned kPresentationStopped = 50011;
}  // namespace beamora::sender

// What the events and timers ask of the window. GUI thread.
class MainWindowView {
 public:
  virtual ~MainWindowView() = default;
  virtual beamora::ui::HWND Window() const = 0;
  // The client's audio mode (1: the PC's sound goes to the receiver).
  virtual int ClientAudioMode() const = 0;
  virtual void StartAudioSwitch() = 0;
  virtual void ShowPanel(int view) = 0;
  virtual void UpdatePlayButtons() = 0;
  // Redraws, or marks a redraw pending while one runs.
  virtual void Redraw() = 0;
  virtual void Invalidate() = 0;
  virtual void ShowMessage(beamora::ui::UINT titleId, beamora::ui::UINT textId) = 0;
  // The on-screen window in picture mode (the low-signal warning), the close of that warning
  // alone (a login code shown meanwhile stays), and the close of whatever it shows.
  virtual void ShowLowSignalPicture(beamora::ui::UINT textId) = 0;
  virtual void CloseLowSignalPicture() = 0;
  virtual void CloseOnScreenWindow() = 0;
  virtual void SetVideoVolume(int position) = 0;
  virtual void DrawConnectingFrame(int frame) = 0;
  // The window's shape after start-up (the normal region, or the compact one marked stale).
  virtual void ApplyStartupRegion() = 0;
  // Empties the client's device name, user name and login code.
  virtual void ClearClientLogin() = 0;
  virtual int QuickConnect() = 0;
  virtual int StartSearch() = 0;
  virtual void ExitApp() = 0;
};

class MainWindowEvents {
 public:
  // State of the events and timers that the rest of the window reads; it changes here, on an
  // event or a timer, or through the operations below.
  struct State {
    uint8_t playGuard = 0;
    uint8_t connectCloseHandled = 0;
    uint8_t rebootExpected = 0;
    uint8_t rendererFound = 0;
    int osCode = 0;  // GetWindowsVersionCode
  };

  static constexpr float kTimeBarLength = static_cast<float>(beamora::sender::kTimeBarWidth);
  static constexpr float kTimeBarStop = 174.0f;
  static constexpr int kRefreshes = 5;
  static constexpr int kNoSignalDetection = -6528326;
  static constexpr beamora::ui::UINT kLowSignalText = 65389;
  static constexpr beamora::ui::UINT kServerDisconnectText = 65381;

  // view and the presentation belong to the window, which outlives this object.
  MainWindowEvents(MainWindowView& view, beamora::sender::PresentationFields& presentation);

  // The client may be null (before start-up ends, or none).
  void SetClient(QZSClient* client) { client_ = client; }
  void SetLogger(Logger* logger) { logger_ = logger; }
  // GetWindowsVersionCode of the machine: the audio switch runs only on older systems.
  void SetOsCode(int code) { state_.osCode = code; }

  // Any thread: hands the event of that name to window's thread. "OnStopPlayImage" becomes the
  // presentation-stopped command 50011; unknown names are dropped.
  static void Post(beamora::ui::HWND window, const wchar_t* name);

  // GUI thread.
  void OnClientEvent(ClientEvent event);
  // False for an id that is not one of the window's timers.
  bool OnTimer(beamora::ui::UINT_PTR id);
  int LogSignalQuality();
  void ShowClientError(int code);
  // 1 presenting, 2 paused, 3 media playing, 4 media paused, 200 not connected or no client.
  int GetClientState() const;

  const State& state() const { return state_; }
  // A presentation was started or stopped from the bar: no click counts until timer
  // kTimerPlayGuard ends the guard.
  void HoldPlayGuard() { state_.playGuard = 1; }
  // Whether the receiver is about to reboot with its new Wi-Fi settings: then its lost
  // connection is expected and tells the user nothing.
  void ExpectReboot(bool reboot) { state_.rebootExpected = reboot ? 1 : 0; }

 private:
  void SetTimer(beamora::ui::UINT_PTR id, beamora::ui::UINT ms);
  void KillTimer(beamora::ui::UINT_PTR id);
  void OnStartPlayImage();
  void OnSendIBError();
  void OnConnectClose();
  void OnStopVideo();
  void OnMediaProgressTick();
  void OnSignalTick();
  void OnRefreshTick();
  void OnAudioRefreshTick();
  void OnAudioRefreshResume();

  MainWindowView& view_;
  beamora::sender::PresentationFields& play_;
  QZSClient* client_ = nullptr;
  Logger* logger_ = nullptr;
  State state_;
  uint8_t resumePosition_ = 0x80;  // where the audio refresh starts the presentation again
};
