#pragma once
// The picture the sender shows while it starts: a popup of its own on a thread of its own, so
// that the bar's start-up goes on beneath it. The bar ends it once it is up, or as it goes.
// Start and Stop on the GUI thread; Window from any thread.

#include <memory>
#include <mutex>
#include <string>

#include "beamora/ui/Types.h"
#include "beamora/ui/WaitableThread.h"

namespace beamora::sender::ui {
class DialogHost;
}

namespace beamora::sender {

class StartupPicture {
 public:
  // host runs the popup and outlives this object.
  StartupPicture(beamora::sender::ui::DialogHost& host, std::wstring fontFace);
  ~StartupPicture() { Stop(); }
  StartupPicture(const StartupPicture&) = delete;
  StartupPicture& operator=(const StartupPicture&) = delete;

  void Start();
  // The picture's window while it shows; null before and after.
  beamora::ui::HWND Window();
  // Ends the picture (when it still shows) and waits for its thread. The picture's thread may
  // send to the caller's windows as its dialog ends: those messages are served meanwhile.
  void Stop();

 private:
  void Run();

  beamora::sender::ui::DialogHost& host_;
  const std::wstring fontFace_;
  std::unique_ptr<beamora::ui::WaitableThread> thread_;
  std::mutex lock_;
  beamora::ui::HWND window_ = nullptr;  // under lock_
  bool stop_ = false;                   // under lock_
};

}  // namespace beamora::sender
