#pragma once
// The message kinds (8 to 12 and 20: the opener's title and text, an icon, OK and maybe Cancel;
// kind 20 with "Do not ask again") and the about box (kind 5: the product, its version and the
// copyright year).

#include <string>

#include "CommonDlgKind.h"

namespace beamora::sender::ui {

class MessageKind : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  // Texts from the dialog's m_strTitle and m_strMessage.
  std::optional<std::wstring> Caption(const SkinLayoutRecord& r,
                                      const std::wstring& translated) override;
  // Shown: the message takes its kind's place on the screen again.
  void AfterShow() override;
  // Enter ends the plain message (kind 20) with OK; the others leave it to the focused control.
  bool TakesEnter() const override;
  bool OnEnter() override;
  // "Do not ask again" into the dialog's m_bShowKey.
  bool OnCommand(int id, int code) override;
};

class AboutBox : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  // The copyright year shown; 0 (the default) takes the local clock's.
  void SetYear(int year) { year_ = year; }

  std::optional<std::wstring> Caption(const SkinLayoutRecord& r,
                                      const std::wstring& translated) override;

 private:
  int year_ = 0;
};

}  // namespace beamora::sender::ui
