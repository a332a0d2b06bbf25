#pragma once
// The message kinds (the opener's title and text, an icon, OK and maybe Cancel; the plain message
// with "Do not ask again") and the about box (the product, its version and the copyright year).

#include <string>
#include <utility>

#include "CommonDlgKind.h"

namespace beamora::sender::ui {

// What the opener of a message shows.
struct MessageRequest {
  std::wstring title{};
  std::wstring text{};
  int icon = 0;  // 1 the information picture, kWarningIcon the warning's; 0 the layout's own
};

struct MessageResult {
  // OK kOk; a close or Cancel button, or the window closed, kClose; the bitmap question's
  // Cancel kNone.
  DialogAnswer answer = DialogAnswer::kNone;
  // The plain message's "Do not ask again" as it was ticked last.
  bool doNotAskAgain = false;
};

class MessageKind : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  void SetRequest(MessageRequest request) { request_ = std::move(request); }
  MessageResult Result() const { return {Answer(), doNotAskAgain_}; }

  // The "Do not ask again" check box was clicked: the result follows it.
  void OnShowKeyCheck();

  // The request's title and text.
  std::optional<std::wstring> Caption(const SkinLayoutRecord& r,
                                      const std::wstring& translated) override;
  // The icon the request picks.
  int ImageId(const SkinLayoutRecord& r) const override;
  // Shown: the message takes its kind's place on the screen again.
  void AfterShow() override;
  // Enter ends the plain message with OK; the others leave it to the focused control.
  bool TakesEnter() const override;
  bool OnEnter() override;
  // "Do not ask again".
  bool OnCommand(int id, int code) override;

 private:
  MessageRequest request_;
  bool doNotAskAgain_ = false;
};

// What the about box shows besides the product and its version.
struct AboutRequest {
  int year = 0;  // the copyright year; 0 takes the local clock's
};

class AboutBox : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  void SetRequest(AboutRequest request) { request_ = request; }

  std::optional<std::wstring> Caption(const SkinLayoutRecord& r,
                                      const std::wstring& translated) override;

 private:
  AboutRequest request_;
};

}  // namespace beamora::sender::ui
