#pragma once
// The settings menu's prompts a window test answers: a prompt with an answer set runs that
// instead; the others run for real.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "MenuPrompts.h"

namespace beamora::sender {

class ScriptedMenuPrompts : public MenuPrompts {
 public:
  explicit ScriptedMenuPrompts(std::unique_ptr<MenuPrompts> real) : real_(std::move(real)) {}

  // Stands for the menu under the menu button (nothing is chosen).
  std::function<void()> popupMenu;
  // The update dialog's answer for the version offered.
  std::function<int(const std::string& version)> updatePopup;
  // The screen-expand dialog: the values applied, false for a close.
  std::function<bool(int& width, int& height)> tvExpand;

  void ShowPopupMenu(beamora::ui::HMENU menu) override {
    if (popupMenu) return popupMenu();
    real_->ShowPopupMenu(menu);
  }
  int RunUpdatePopup(const std::string& version) override {
    if (updatePopup) return updatePopup(version);
    return real_->RunUpdatePopup(version);
  }
  bool RunTvExpandDialog(int& width, int& height) override {
    if (tvExpand) return tvExpand(width, height);
    return real_->RunTvExpandDialog(width, height);
  }

 private:
  std::unique_ptr<MenuPrompts> real_;
};

}  // namespace beamora::sender
