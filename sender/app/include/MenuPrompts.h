#pragma once
// What the settings menu asks of the user: the menu itself under the bar's menu button, the
// update offer and the screen-expand dialog. The main window shows them as its popups; a window
// test gives its own answers through this interface. GUI thread.

#include <string>

#include "beamora/ui/Menu.h"

namespace beamora::sender {

class CKVinMainDlg;

class MenuPrompts {
 public:
  virtual ~MenuPrompts() = default;
  // Tracks menu under the menu button; the chosen id arrives as WM_COMMAND.
  virtual void ShowPopupMenu(beamora::ui::HMENU menu) = 0;
  // The update dialog offering version; its result (IDOK: the offer was taken).
  virtual int RunUpdatePopup(const std::string& version) = 0;
  // The screen-expand dialog with width and height as its values; true with the applied values,
  // false when it was closed.
  virtual bool RunTvExpandDialog(int& width, int& height) = 0;
};

// The prompts as the main window's popups: owned by the window, with its font and layering.
class WindowMenuPrompts : public MenuPrompts {
 public:
  explicit WindowMenuPrompts(CKVinMainDlg& window) : window_(window) {}
  void ShowPopupMenu(beamora::ui::HMENU menu) override;
  int RunUpdatePopup(const std::string& version) override;
  bool RunTvExpandDialog(int& width, int& height) override;

 private:
  CKVinMainDlg& window_;
};

}  // namespace beamora::sender
