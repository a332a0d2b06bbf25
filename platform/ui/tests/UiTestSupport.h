#pragma once
// Test windows that record the messages they get, and small waits for cross-thread tests.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HeapInUse.h"
#include "Watchdog.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::ui::test {

using ::beamora::test::HeapInUse;

// A window whose procedure logs every message and asks an optional handler first.
class TestWindow {
 public:
  using Handler = std::function<bool(UINT, WPARAM, LPARAM, LRESULT*)>;

  explicit TestWindow(std::wstring name = L"w", HWND parent = nullptr, uint32_t style = 0,
                      Handler handler = nullptr)
      : name_(std::move(name)), handler_(std::move(handler)) {
    Register();
    hwnd = CreateWindowEx(0, L"UiTestWindow", name_, style, 0, 0, 100, 50, parent, 0, this);
  }
  // A window of a class registered with RegisterClassWith, at a given place.
  TestWindow(std::wstring name, const wchar_t* class_name, uint32_t style, const RECT& rect,
             HWND parent = nullptr, uint32_t ex_style = 0)
      : name_(std::move(name)) {
    Register();
    hwnd = CreateWindowEx(ex_style, class_name, name_, style, rect.left, rect.top,
                          rect.right - rect.left, rect.bottom - rect.top, parent, 0, this);
  }
  ~TestWindow() {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  void SetHandler(Handler handler) { handler_ = std::move(handler); }
  // Messages of one id received so far.
  int Count(UINT message) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const MSG& m : log_) n += m.message == message;
    return n;
  }
  std::vector<MSG> Log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
  }
  const std::wstring& name() const { return name_; }

  HWND hwnd = nullptr;

  // Every message any TestWindow got, as "name:message" in order (for ordering checks).
  static std::vector<std::string>& Journal() {
    static std::vector<std::string> journal;
    return journal;
  }
  static std::mutex& JournalMutex() {
    static std::mutex m;
    return m;
  }

  // Registers another class with the logging procedure (once per name).
  static void RegisterClassWith(const wchar_t* class_name, UINT style, HCURSOR cursor = nullptr) {
    WNDCLASS wc;
    wc.style = style;
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = class_name;
    wc.hCursor = cursor;
    RegisterClass(wc);
  }

  static void Register() {
    static std::once_flag once;
    std::call_once(once, [] {
      WNDCLASS wc;
      wc.lpfnWndProc = &Proc;
      wc.lpszClassName = L"UiTestWindow";
      RegisterClass(wc);
    });
  }

 private:
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
      SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProc(hwnd, message, wParam, lParam);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->log_.push_back(MSG{hwnd, message, wParam, lParam, 0, {}});
    }
    {
      std::lock_guard<std::mutex> lock(JournalMutex());
      Journal().push_back(std::string(self->name_.begin(), self->name_.end()) + ":" +
                          std::to_string(message));
    }
    LRESULT result = 0;
    if (self->handler_ && self->handler_(message, wParam, lParam, &result)) return result;
    return DefWindowProc(hwnd, message, wParam, lParam);
  }

  std::wstring name_;
  Handler handler_;
  mutable std::mutex mutex_;
  std::vector<MSG> log_;
};

// Polls pred (test code only) until it holds or 10 s pass.
inline bool WaitFor(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline std::vector<std::string> TakeJournal() {
  std::lock_guard<std::mutex> lock(TestWindow::JournalMutex());
  auto out = TestWindow::Journal();
  TestWindow::Journal().clear();
  return out;
}

}  // namespace beamora::ui::test
