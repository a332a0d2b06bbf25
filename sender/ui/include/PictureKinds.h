#pragma once
// The two popups without controls to answer: the auto-reconnect banner (rounded, see-through,
// laid over the window it is anchored to, never dragged, found by its English title) and the
// start-up picture (rounded, gone after three seconds).

#include <string>

#include "CommonDlgKind.h"

namespace beamora::sender::ui {

struct ReconnectBannerRequest {
  // The window whose place the banner takes; none or gone: the kind's own place.
  beamora::ui::HWND anchor = nullptr;
};

struct ReconnectBannerResult {
  // Its Cancel button kNone; closed from outside (WM_CLOSE) kClose.
  DialogAnswer answer = DialogAnswer::kNone;
};

class ReconnectBanner : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  void SetRequest(ReconnectBannerRequest request) { request_ = request; }
  ReconnectBannerResult Result() const { return {Answer()}; }

  std::optional<std::wstring> Title() override;
  bool PlaceWindow(beamora::ui::RECT place) override;
  bool Draggable() const override { return false; }

 private:
  ReconnectBannerRequest request_;
};

class StartupPicture : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  bool PlaceWindow(beamora::ui::RECT place) override;
  void OnInit() override;
};

}  // namespace beamora::sender::ui
