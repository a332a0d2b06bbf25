#pragma once
// CWnd: the framework base class of every window object. It binds a C++ object to a window
// handle and turns each message into a virtual handler call; a handler's base version does the
// default processing (the window's previous procedure or DefWindowProc), so an override calls
// the base to keep it. There are no message maps: derive and override.
//
// Lifetime: the object must outlive its window or destroy it; the destructor destroys a window
// still attached. PostNcDestroy runs after the last message and may delete a heap object (the
// owner decides; the base does nothing). All calls on the owning thread unless noted.

#include <string_view>

#include "beamora/ui/Messages.h"
#include "beamora/ui/Types.h"
#include "beamora/ui/Window.h"

namespace beamora::ui {

class CWnd : public WindowObject {
 public:
  CWnd();
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  // The object bound to hwnd, or null (no temporary objects are made).
  static CWnd* FromHandle(HWND hwnd);

  // Creates a window of a registered class bound to this object from its very first message.
  // A null class name uses the framework's own class "BeamoraWnd" (CS_DBLCLKS).
  bool CreateEx(uint32_t ex_style, const wchar_t* class_name, std::wstring_view title,
                uint32_t style, const RECT& rect, HWND parent, intptr_t id, void* param = nullptr);
  // Binds an existing window of this thread (subclassing its procedure); false when hwnd is
  // invalid or already bound.
  bool Attach(HWND hwnd);
  HWND Detach();
  bool DestroyWindow();

  // Thin wrappers over the core for the bound window (any thread where the core allows it).
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  UINT_PTR SetTimer(UINT_PTR id, UINT ms, TIMERPROC callback = nullptr);
  bool KillTimer(UINT_PTR id);
  void Invalidate(bool erase = true);
  bool ShowWindow(int cmd);
  bool EnableWindow(bool enable);
  bool IsWindowVisible() const;
  bool IsWindowEnabled() const;
  void MoveWindow(const RECT& rect, bool repaint = true);
  void GetClientRect(RECT* rect) const;
  void GetWindowRect(RECT* rect) const;
  void SetWindowText(std::wstring_view text);
  std::wstring GetWindowText() const;
  CWnd* GetParent() const;
  int GetDlgCtrlID() const;

  // Runs a modal loop for this window (see RunModalLoop); EndModalLoop may be called from any
  // thread.
  int RunModalLoop();
  void EndModalLoop(int result);

  // Asked before a message of this window or one of its descendants is dispatched by a modal
  // loop; true stops it. The base takes nothing.
  bool PreTranslateMessage(MSG* msg) override;

 protected:
  // Routes a message to its handler. Override to see every message; call the base for the rest.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The default processing of the message being handled: the previous procedure of a subclassed
  // window, else DefWindowProc.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Default processing of the current message with its own parameters (for use in handlers).
  LRESULT Default();
  // Runs after WM_NCDESTROY, once the object is detached.
  virtual void PostNcDestroy() {}

  // WM_COMMAND: wParam = MAKEWPARAM(id, notify code), lParam = control handle or 0. Return
  // true when handled; false (the base) lets the default processing run.
  virtual bool OnCommand(WPARAM wParam, LPARAM lParam);
  virtual LRESULT OnNotify(WPARAM wParam, LPARAM lParam);

  // One handler per message. Base versions do the default processing.
  virtual int OnCreate(CREATESTRUCT* cs);
  virtual void OnDestroy();
  virtual void OnClose();
  virtual void OnTimer(UINT_PTR id);
  virtual void OnPaint();
  virtual bool OnEraseBkgnd(WPARAM hdc);
  virtual void OnSize(UINT type, int cx, int cy);
  virtual void OnMove(int x, int y);
  virtual void OnShowWindow(bool show, UINT status);
  virtual void OnEnable(bool enable);
  virtual void OnSetFocus(HWND old_focus);
  virtual void OnKillFocus(HWND new_focus);
  virtual void OnActivate(UINT state, HWND other, bool minimized);
  virtual void OnKeyDown(UINT key, UINT repeat, UINT flags);
  virtual void OnKeyUp(UINT key, UINT repeat, UINT flags);
  virtual void OnChar(UINT ch, UINT repeat, UINT flags);
  virtual void OnMouseMove(UINT flags, POINT pt);
  virtual void OnLButtonDown(UINT flags, POINT pt);
  virtual void OnLButtonUp(UINT flags, POINT pt);
  virtual void OnLButtonDblClk(UINT flags, POINT pt);
  virtual void OnRButtonDown(UINT flags, POINT pt);
  virtual void OnRButtonUp(UINT flags, POINT pt);
  virtual void OnRButtonDblClk(UINT flags, POINT pt);
  virtual bool OnMouseWheel(UINT flags, short delta, POINT pt);
  virtual void OnMouseHover(UINT flags, POINT pt);
  virtual void OnMouseLeave();
  virtual void OnCaptureChanged(HWND new_capture);
  virtual bool OnSetCursor(HWND hwnd, UINT hit_test, UINT message);
  virtual bool OnCopyData(HWND from, LPARAM copy_data);
  virtual void OnHScroll(UINT code, UINT pos, HWND scrollbar);
  virtual void OnVScroll(UINT code, UINT pos, HWND scrollbar);
  virtual void OnInput(WPARAM code, LPARAM raw_input);

 private:
  static LRESULT StaticWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Route(UINT message, WPARAM wParam, LPARAM lParam);
  void Bind(HWND hwnd);
  void Unbind();

  // The message being handled, for Default(); nested handlers save and restore it.
  struct CurrentMessage {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool defaulted = false;
    LRESULT default_result = 0;
  };
  CurrentMessage* current_ = nullptr;
  WNDPROC super_proc_ = nullptr;  // the procedure replaced by Attach, or null
};

}  // namespace beamora::ui
