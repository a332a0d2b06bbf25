#pragma once
// A screen-cast or remote-desktop session through the desktop portal
// (org.freedesktop.portal.ScreenCast and org.freedesktop.portal.RemoteDesktop on the session
// bus): every step is a request the portal answers with a Response signal, and the steps that
// choose what is shared (Start) may put a dialog in front of the user first. The streams' frames
// come over a PipeWire connection the portal opens for us (OpenPipeWireRemote).
//
// Never drop a session while its dialog is still open: Open waits for the answer or ends the
// request itself (GNOME's backend has been seen to crash when its client vanished mid-dialog).

#include <memory>

#include "beamora/remotedesktop/CastSession.h"

namespace beamora::remotedesktop {

class PortalSession : public CastSession {
 public:
  PortalSession();
  ~PortalSession() override;
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  int Open(const SessionOptions& options) override;
  void Close() override;
  bool IsOpen() const override;
  bool Alive() override;
  std::vector<CastStream> Streams() const override;
  int OpenPipeWireRemote() override;
  std::string RestoreToken() const override;
  const char* Kind() const override { return "portal"; }

  int PointerMotionAbsolute(size_t stream, double x, double y) override;
  int PointerMotionRelative(double dx, double dy) override;
  int PointerButton(int32_t button, bool pressed) override;
  int PointerAxisDiscrete(uint32_t axis, int32_t steps) override;
  int KeyboardKeycode(uint32_t keycode, bool pressed) override;
  int KeyboardKeysym(uint32_t keysym, bool pressed) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace beamora::remotedesktop
