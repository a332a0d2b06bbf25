#pragma once
// The messages and questions the main window puts to the user: popup dialogs over the bar, in
// its font and layering, each running its own loop until the user answers. The window's parts
// reach them through the window's Prompts(); a window test gives its own answers through this
// interface. GUI thread.

#include <string>

#include "DialogKind.h"
#include "beamora/ui/Types.h"

namespace beamora::sender::ui {
class DialogHost;
}

namespace beamora::sender {

class WindowPrompts {
 public:
  virtual ~WindowPrompts() = default;
  // A message with OK, its title and text from the string table; none when both are empty.
  virtual void ShowMessage(beamora::ui::UINT titleId, beamora::ui::UINT textId) = 0;
  // A popup dialog of kind with a title from the string table and a text; its result.
  virtual int ShowDialogText(ui::DialogKind kind, beamora::ui::UINT titleId,
                             const std::wstring& text) = 0;
  // Asks whether to end a running presentation; true when the user confirms.
  virtual bool ConfirmExitWhilePresenting() = 0;
};

// What the popup dialogs take from the window.
class PromptsHost {
 public:
  virtual ~PromptsHost() = default;
  // Runs every popup: translations, the receiver's edition.
  virtual beamora::sender::ui::DialogHost& DialogHost() = 0;
  virtual beamora::ui::HWND Owner() const = 0;
  virtual std::wstring FontFace() const = 0;
  virtual bool Layered() const = 0;
};

// The prompts as the window's popup dialogs.
class PopupPrompts : public WindowPrompts {
 public:
  // host outlives this object.
  explicit PopupPrompts(PromptsHost& host) : host_(host) {}

  void ShowMessage(beamora::ui::UINT titleId, beamora::ui::UINT textId) override;
  int ShowDialogText(ui::DialogKind kind, beamora::ui::UINT titleId,
                     const std::wstring& text) override;
  bool ConfirmExitWhilePresenting() override;

 private:
  int Run(ui::DialogKind kind, std::wstring title, std::wstring text);

  PromptsHost& host_;
};

}  // namespace beamora::sender
