/*
 * Holds the menu choices taken from the stored settings and copies them into the state the
 * settings menu is built from.
 */
#include "MenuChoices.h"

#include <algorithm>

#include "SenderSettings.h"

namespace beamora::sender {

void MenuChoices::Take(const SenderSettingsValues& values) {
  autoWifi_ = values.autoWifi;
  jpegQuality_ = values.jpegQuality;
  maxFps_ = values.maxFps;
  cursorSize_ = values.cursorSize;
}

int MenuChoices::SetCursorSize(int size) {
  // Sizes outside 1 to 4 are clamped, so 0 becomes 1 and 7 becomes 4.
  cursorSize_ = std::clamp(size, 1, 4);
  return cursorSize_;
}

void MenuChoices::Fill(SettingsMenuState& state) const {
  state.cursorSize = cursorSize_;
  state.autoWifi = autoWifi_;
  state.directX = captureLayer_ ? 1 : 0;
}

}  // namespace beamora::sender
