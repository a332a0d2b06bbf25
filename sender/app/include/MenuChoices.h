#pragma once
// The settings menu's choices the window acts on while it runs: the capture layer (advanced screen
// capture), the remote cursor's size, the picture quality and frame cap a login hands to the
// client, and whether a connect joins the receiver's Wi-Fi by itself. The start-up search takes
// them from the settings file; the menu and a login change them. GUI thread.

#include <cstdint>

#include "SettingsMenu.h"

struct SenderSettingsValues;

namespace beamora::sender {

class MenuChoices {
 public:
  // The values the settings file holds; the capture layer is left as it is.
  void Take(const SenderSettingsValues& values);

  bool AutoWifi() const { return autoWifi_; }
  void SetAutoWifi(bool on) { autoWifi_ = on; }
  bool CaptureLayer() const { return captureLayer_; }
  void SetCaptureLayer(bool on) { captureLayer_ = on; }
  int CursorSize() const { return cursorSize_; }
  // Kept within 1..4; the size kept.
  int SetCursorSize(int size);
  int JpegQuality() const { return jpegQuality_; }
  void SetJpegQuality(int quality) { jpegQuality_ = quality; }
  int MaxFps() const { return maxFps_; }

  // The entries of the menu's state these choices check.
  void Fill(SettingsMenuState& state) const;

 private:
  bool autoWifi_ = false;
  bool captureLayer_ = false;
  int cursorSize_ = 2;
  int jpegQuality_ = 65;
  int maxFps_ = 30;
};

}  // namespace beamora::sender
