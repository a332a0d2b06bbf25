#pragma once
// The process's windows and classes (internal). A handle is (generation << 32) | (slot + 1): a
// freed slot's generation moves on, so an old handle never names the slot's next window.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/ui/Region.h"
#include "beamora/ui/Types.h"
#include "beamora/ui/Window.h"

namespace beamora::ui::detail {

class ThreadQueue;

struct WindowClassInfo {
  std::wstring name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HCURSOR cursor = nullptr;
};

struct WindowRecord {
  HWND hwnd = nullptr;
  DWORD thread_id = 0;
  std::shared_ptr<ThreadQueue> queue;
  std::shared_ptr<const WindowClassInfo> cls;
  WNDPROC proc = nullptr;
  HWND parent = nullptr;  // child windows only
  HWND owner = nullptr;   // top-level windows only
  std::vector<HWND> children;
  uint32_t style = 0;
  uint32_t ex_style = 0;
  intptr_t id = 0;
  LONG_PTR user_data = 0;
  RECT rect{};  // relative to the parent's client area
  std::wstring title;
  WindowObject* object = nullptr;
  bool destroying = false;
  bool invalid = false;
  RECT update{};  // client coordinates, meaningful while invalid
  // Shape in window coordinates (SetWindowRgn); null = the whole rectangle.
  std::shared_ptr<const Region> region;
  uint8_t alpha = 255;  // SetLayeredWindowAttributes, used while WS_EX_LAYERED is set
  HICON icons[2] = {nullptr, nullptr};  // ICON_SMALL, ICON_BIG (WM_SETICON); not owned
};

class WindowTable {
 public:
  static WindowTable& Instance();

  // Every other member needs this lock held.
  std::mutex& mutex() { return mutex_; }
  // Moves (under the lock) whenever a window's procedure changes or a window goes, so a thread
  // may keep the procedure it looked up last and call it again without the lock while this
  // stands still (CallProcedure: every dispatched message).
  uint64_t ProcStamp() const { return proc_stamp_.load(std::memory_order_acquire); }
  void BumpProcStamp() { proc_stamp_.fetch_add(1, std::memory_order_release); }

  WindowRecord* Find(HWND hwnd);
  HWND Add(std::unique_ptr<WindowRecord> record);
  void Remove(HWND hwnd);
  template <typename Fn>
  void ForEach(Fn&& fn) {
    for (auto& slot : slots_)
      if (slot.record) fn(*slot.record);
  }

  // Top-level windows, front first; WS_EX_TOPMOST windows before all others.
  std::vector<HWND>& z_order() { return z_order_; }
  // Puts a top-level window in front of its band (topmost or normal).
  void Raise(HWND hwnd);

  std::shared_ptr<const WindowClassInfo> FindClass(std::wstring_view name) const;
  bool AddClass(std::shared_ptr<const WindowClassInfo> cls);
  bool RemoveClass(std::wstring_view name);

 private:
  struct Slot {
    uint32_t generation = 1;
    std::unique_ptr<WindowRecord> record;
  };
  static std::wstring Key(std::wstring_view name);

  std::mutex mutex_;
  std::atomic<uint64_t> proc_stamp_{0};
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;  // reused last-freed first
  std::vector<HWND> z_order_;
  std::map<std::wstring, std::shared_ptr<const WindowClassInfo>> classes_;
};

// Calls the window's procedure on the calling thread (which must own it); 0 when invalid.
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// CreateWindowEx with a hook that runs before the first message, so a framework object can bind
// the window before WM_NCCREATE (CWnd::CreateEx).
HWND CreateWindowHooked(uint32_t ex_style, std::wstring_view class_name, std::wstring_view title,
                        uint32_t style, int x, int y, int width, int height, HWND parent,
                        intptr_t id, void* param, const std::function<void(HWND)>& before_first);
// Destroys every window the calling thread owns (its end).
void DestroyThreadWindows(DWORD thread_id);

}  // namespace beamora::ui::detail
