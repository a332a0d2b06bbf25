/*
 * Shows the startup picture as a modal dialog on its own thread and lets another thread end it.
 * lock_ guards window_ and stop_. Stop may arrive before the dialog has a window: in that case the
 * dialog's init callback sees stop_ and posts WM_CLOSE itself. Start creates the thread only once.
 * Stop sets the flag, closes any window it knows of, then waits for the thread while still
 * handling timer and paint messages.
 */
#include "StartupPicture.h"

#include <functional>
#include <utility>

#include "CKVCommonDlg.h"
#include "MainDlgIds.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"

namespace beamora::sender {

namespace bui = beamora::ui;

namespace {

// The popup tells its opener its window once it exists, so that the opener can end it from its
// own thread.
class PictureDialog : public beamora::sender::ui::CKVCommonDlg {
 public:
  PictureDialog(beamora::sender::ui::DialogSetup setup, std::function<void(bui::HWND)> shown)
      : CKVCommonDlg(DialogKind::kStartupPicture, std::move(setup)), shown_(std::move(shown)) {}

 protected:
  bool OnInitDialog() override {
    const bool r = CKVCommonDlg::OnInitDialog();
    shown_(m_hWnd);
    return r;
  }

 private:
  std::function<void(bui::HWND)> shown_;
};

}  // namespace

StartupPicture::StartupPicture(beamora::sender::ui::DialogHost& host, std::wstring fontFace)
    : host_(host), fontFace_(std::move(fontFace)) {}

void StartupPicture::Start() {
  if (thread_) return;
  thread_ = std::make_unique<bui::WaitableThread>([this] { Run(); });
}

void StartupPicture::Run() {
  PictureDialog picture({.host = &host_, .fontFace = fontFace_}, [this](bui::HWND hwnd) {
    const std::lock_guard lock(lock_);
    window_ = hwnd;
    if (stop_) bui::PostMessage(hwnd, bui::WM_CLOSE, 0, 0);
  });
  {
    const std::lock_guard lock(lock_);
    // If Stop came before this point, no dialog is shown at all; the lock makes the check and
    // Stop's write of stop_ exclusive.
    if (stop_) return;
  }
  picture.DoModal();
  const std::lock_guard lock(lock_);
  // Cleared under the lock after the dialog ends, so Stop never posts to a window that is gone.
  window_ = nullptr;
}

bui::HWND StartupPicture::Window() {
  const std::lock_guard lock(lock_);
  return window_;
}

void StartupPicture::Stop() {
  {
    const std::lock_guard lock(lock_);
    stop_ = true;
    if (window_) bui::PostMessage(window_, bui::WM_CLOSE, 0, 0);
  }
  if (thread_) {
    bui::PumpedWaitForThread(*thread_, beamora::base::kInfinite, bui::PumpMode::kTimerAndPaint);
    thread_.reset();
  }
}

}  // namespace beamora::sender
