/*
 * Starts the touch detector on Windows 6.2 or later: registers the class when needed, creates one
 * hidden window, starts raw input on it and keeps its handle in a process-wide atomic that
 * ExitTouchDetect swaps out.
 */
#include "TouchDetect.h"

#include <atomic>

#include "ActivityMonitor.h"
#include "CTouchDetect.h"
#include "beamora/base/WindowsVersion.h"
#include "beamora/ui/Window.h"

namespace {

// Atomic so TouchDetectWindow can read it from any thread.
std::atomic<beamora::ui::HWND> g_window{nullptr};

bool IsWindows8OrLater() {
  const beamora::base::WindowsVersion v = beamora::base::GetWindowsVersion();
  // 6.1 gives false; 6.2 and 10.0 give true.
  return v.major > 6 || (v.major == 6 && v.minor >= 2);
}

bool EnsureClass() {
  beamora::ui::WNDCLASS existing;
  if (beamora::ui::GetClassInfo(kTouchDetectClassName, &existing)) return true;
  beamora::ui::WNDCLASS wc;
  wc.lpfnWndProc = CTouchDetect::WindowProcedure;
  wc.lpszClassName = kTouchDetectClassName;
  // A concurrent registration by another thread counts as success.
  return beamora::ui::RegisterClass(wc) ||
         beamora::ui::GetClassInfo(kTouchDetectClassName, &existing);
}

}  // namespace

bool InitTouchDetect() {
  if (!IsWindows8OrLater()) return true;
  // A window already present means the detector runs.
  if (g_window.load() != nullptr) return true;
  if (!EnsureClass()) return false;
  beamora::ui::HWND hwnd = beamora::ui::CreateWindowEx(0, kTouchDetectClassName, L"", 0, 0, 0, 0, 0,
                                                       nullptr, 0, nullptr);
  if (hwnd == nullptr) return false;
  g_window.store(hwnd);
  CTouchDetect::StartRawInput(hwnd);
  return true;
}

void ExitTouchDetect() {
  ActivityMonitor::UnregisterAll();
  CTouchDetect::StopRawInput();
  // The exchange makes a second ExitTouchDetect find null and destroy nothing.
  beamora::ui::HWND hwnd = g_window.exchange(nullptr);
  if (hwnd != nullptr) beamora::ui::DestroyWindow(hwnd);
}

beamora::ui::HWND TouchDetectWindow() { return g_window.load(); }
