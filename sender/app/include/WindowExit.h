#pragma once
// Where the sender's exit stands: whether it has begun (a second start's restore leaves a hidden
// window hidden then), whether it is the exit of a session that ends under the sender (nobody is
// asked), and the way a termination signal reaches the window. The window's exit runs the steps;
// this holds what they decide by. GUI thread.

#include <atomic>

#include "beamora/ui/Types.h"

namespace beamora::sender {

class SessionEnd;

class WindowExit {
 public:
  // Where a termination signal reaches the window; borrowed for the window's life.
  void SetSessionEnd(SessionEnd* end) { sessionEnd_ = end; }
  // From here on a signal posts kEndSession to window; one that came before does so now.
  void Listen(beamora::ui::HWND window);
  // The exit has run: a signal from here on finds nothing left to do.
  void StopListening();

  bool Exiting() const { return exiting_; }
  void Begin() {
    exiting_ = true;
    quit_ = true;
  }
  // Set by Begin; read on any thread: a running update check ends on it.
  const std::atomic<bool>& Quit() const { return quit_; }
  bool EndingSession() const { return endingSession_; }
  void BeginEndingSession() { endingSession_ = true; }

 private:
  SessionEnd* sessionEnd_ = nullptr;
  bool exiting_ = false;
  bool endingSession_ = false;
  std::atomic<bool> quit_{false};
};

}  // namespace beamora::sender
