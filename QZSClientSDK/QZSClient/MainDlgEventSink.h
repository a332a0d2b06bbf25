#pragma once
// What a session client needs of the main window that owns it: the window's event sink and the
// few bytes of its state the client reads. The main window implements it; the client borrows it
// (the window outlives the client it owns and deletes).
//
// Threads: QZSClientEXDoEvent is called directly on the client's dispatcher thread (or on a
// Castlink thread for the DLNA names); the client relies only on its returning. The flags are
// read on the same threads without a lock, as single bytes.

#include <cstdint>

#include "beamora/ui/Types.h"

// Posted (WM_COMMAND, this identifier, parameter 0) to the main window when a media playback on
// the receiver stops with reason 2.
inline constexpr uint32_t kMediaStoppedCommandId = 10286;

class MainDlgEventSink {
 public:
  // The event names the window acts on: "OnDeviceNotice", "OnStartPlayImage", "OnSendIBError",
  // "OnConnectClose", "OnStopPlayImage", "OnStopVideo", "OnFindingTheDMRByIP",
  // "OnDlnaDisconnect"; any other name is ignored.
  virtual void QZSClientEXDoEvent(const wchar_t* eventName) = 0;
  // While non-zero the client neither posts kMediaStoppedCommandId nor passes "OnStopVideo" on.
  virtual uint8_t VideoStopFlag() const = 0;
  // The two audio-route bytes of the window's audio set-up; either being 1 makes the client
  // project the PC's sound when presenting.
  virtual uint8_t AudioRouteFlag1() const = 0;
  virtual uint8_t AudioRouteFlag2() const = 0;
  // The window to which kMediaStoppedCommandId is posted.
  virtual beamora::ui::HWND MainWindowHandle() const = 0;

 protected:
  ~MainDlgEventSink() = default;
};
