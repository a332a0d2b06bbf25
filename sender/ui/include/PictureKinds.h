#pragma once
// The two popups without controls to answer: the auto-reconnect banner (kind 16: rounded,
// see-through, laid over the window it is anchored to, never dragged, found by its English
// title) and the start-up picture (kind 17: rounded, gone after three seconds).

#include <string>

#include "CommonDlgKind.h"

namespace beamora::sender::ui {

class ReconnectBanner : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  // The window whose place the banner takes; none or gone: the kind's own place.
  void SetAnchor(beamora::ui::HWND anchor) { anchor_ = anchor; }

  std::optional<std::wstring> Title() override;
  bool PlaceWindow(beamora::ui::RECT place) override;
  bool Draggable() const override { return false; }

 private:
  beamora::ui::HWND anchor_ = nullptr;
};

class StartupPicture : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  bool PlaceWindow(beamora::ui::RECT place) override;
  void OnInit() override;
};

}  // namespace beamora::sender::ui
