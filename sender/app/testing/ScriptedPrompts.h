#pragma once
// Prompts a window test answers: a prompt with an answer set runs that instead of its popup;
// the others run for real.
//   bar.UsePromptsFactory([&](PromptsHost& host) {
//     auto p = std::make_unique<ScriptedPrompts>(host);
//     p->message = [&](UINT title, UINT text) { ... };
//     return p;
//   });

#include <functional>
#include <string>

#include "WindowPrompts.h"

namespace beamora::sender {

class ScriptedPrompts : public WindowPrompts {
 public:
  explicit ScriptedPrompts(PromptsHost& host) : real_(host) {}

  std::function<void(beamora::ui::UINT titleId, beamora::ui::UINT textId)> message;
  std::function<int(ui::DialogKind kind, beamora::ui::UINT titleId, const std::wstring& text)>
      dialogText;
  std::function<bool()> confirmExit;

  void ShowMessage(beamora::ui::UINT titleId, beamora::ui::UINT textId) override {
    if (message) return message(titleId, textId);
    real_.ShowMessage(titleId, textId);
  }
  int ShowDialogText(ui::DialogKind kind, beamora::ui::UINT titleId,
                     const std::wstring& text) override {
    if (dialogText) return dialogText(kind, titleId, text);
    return real_.ShowDialogText(kind, titleId, text);
  }
  bool ConfirmExitWhilePresenting() override {
    if (confirmExit) return confirmExit();
    return real_.ConfirmExitWhilePresenting();
  }

 private:
  PopupPrompts real_;
};

}  // namespace beamora::sender
