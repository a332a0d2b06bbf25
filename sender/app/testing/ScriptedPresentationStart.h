#pragma once
// The start of the screen presentation as a window test scripts it: each start goes to start(),
// which may note it, hold it, or hand it on to the play controls' actions.

#include <functional>
#include <utility>

#include "PlayControls.h"

namespace beamora::sender {

class ScriptedPresentationStart : public PresentationStart {
 public:
  explicit ScriptedPresentationStart(std::function<void(int position)> start)
      : start_(std::move(start)) {}

  void StartPresentation(int position) override { start_(position); }

 private:
  std::function<void(int position)> start_;
};

}  // namespace beamora::sender
