#pragma once
// The machine's extended screen with the checks and the start a window test scripts: Check
// answers check(), Start runs start() and answers true; the X screen's size is `screen` once a
// test sets it (start() may change it, as an attach does). Stopping it and offering it stay the
// machine's.

#include <functional>
#include <utility>

#include "ExtendedScreen.h"

namespace beamora::sender {

class ScriptedExtendedScreen : public MachineExtendedScreen {
 public:
  ScriptedExtendedScreen(ExtendedScreenHost& host, std::function<bool()> check,
                         std::function<void()> start)
      : MachineExtendedScreen(host), check_(std::move(check)), start_(std::move(start)) {}

  bool Check() override { return check_(); }
  bool Start() override {
    start_();
    return true;
  }
  bool ScreenSize(int* width, int* height) override {
    if (screen.first == 0) return MachineExtendedScreen::ScreenSize(width, height);
    *width = screen.first;
    *height = screen.second;
    return true;
  }

  std::pair<int, int> screen{0, 0};

 private:
  std::function<bool()> check_;
  std::function<void()> start_;
};

}  // namespace beamora::sender
