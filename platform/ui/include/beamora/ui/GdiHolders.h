#pragma once
// Owning holders for GDI handles, each freed by the call its kind needs: objects (bitmaps,
// brushes, pens, fonts, regions) by DeleteObject, memory DCs by DeleteDC, a window's DC by
// ReleaseDC. Not copyable; moving hands the handle over.
//
// A holder passes as its raw handle (as the calls take it), so a field can become one without
// its uses changing. An object still selected into a DC is not deleted (Gdi.h), so a bitmap
// that a DC holds is declared before that DC's holder and thus freed after it.
// SetWindowRgn keeps a copy of the region: its handle stays the caller's to free.

#include <utility>

#include "beamora/ui/Gdi.h"

namespace beamora::ui {

template <typename Handle, bool (*Free)(Handle)>
class GdiHolder {
 public:
  GdiHolder() = default;
  explicit GdiHolder(Handle handle) : handle_(handle) {}
  GdiHolder(const GdiHolder&) = delete;
  GdiHolder& operator=(const GdiHolder&) = delete;
  GdiHolder(GdiHolder&& other) noexcept : handle_(other.release()) {}
  GdiHolder& operator=(GdiHolder&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~GdiHolder() { reset(); }

  Handle get() const { return handle_; }
  operator Handle() const { return handle_; }  // NOLINT: passes where the raw handle goes
  // Gives the handle up without freeing it.
  [[nodiscard]] Handle release() { return std::exchange(handle_, nullptr); }
  // Frees the handle held (unless it is the new one) and holds the new one.
  void reset(Handle handle = nullptr) {
    if (handle_ && handle_ != handle) Free(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = nullptr;
};

using OwnedGdiObject = GdiHolder<HGDIOBJ, &DeleteObject>;
using OwnedBitmap = OwnedGdiObject;
using OwnedBrush = OwnedGdiObject;
using OwnedPen = OwnedGdiObject;
using OwnedFont = OwnedGdiObject;
using OwnedRegion = OwnedGdiObject;
using OwnedDC = GdiHolder<HDC, &DeleteDC>;  // a memory DC (CreateCompatibleDC)

// A window's DC from GetDC, released to its window at the end of the scope. Null (and false)
// for an invalid window.
class WindowDC {
 public:
  explicit WindowDC(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  ~WindowDC() {
    if (dc_) ReleaseDC(hwnd_, dc_);
  }
  HDC get() const { return dc_; }
  operator HDC() const { return dc_; }  // NOLINT: passes where the raw handle goes

 private:
  HWND hwnd_;
  HDC dc_;
};

}  // namespace beamora::ui
