#pragma once
// Modal dialogs: a popup window running its own nested message loop until EndDialog, which
// DoModal returns. Dialogs nest (a dialog may open another from any handler) and may run on any
// thread that can own windows. While a dialog runs, its owner is disabled.
//
// Dialog keys are handled in PreTranslateMessage, which a derived dialog overrides and calls:
// Tab and Shift-Tab move the focus over the visible, enabled WS_TABSTOP controls; Enter clicks
// the focused push button, else sends IDOK; Escape sends IDCANCEL.

#include <string>

#include "beamora/ui/Gdi.h"
#include "beamora/ui/Wnd.h"

namespace beamora::ui {

// A plain dialog draws its title band at the top of its own client area (the window manager
// is asked for no frame), so its controls go below this many pixels; the band moves the dialog.
inline constexpr int kDialogTitleHeight = 26;

class CDialog : public CWnd {
 public:
  // The dialog window's place (screen) and title; owner may be null.
  CDialog(const RECT& rect, std::wstring title, HWND owner = nullptr);
  ~CDialog() override;

  // Creates the window, sends WM_INITDIALOG (OnInitDialog), shows it and runs the loop; the
  // window is destroyed before it returns. IDOK, IDCANCEL, what EndDialog passed, or -1 when
  // the window could not be made.
  virtual intptr_t DoModal();
  // Ends the dialog's loop with result; any thread.
  void EndDialog(int result);

  bool PreTranslateMessage(MSG* msg) override;

  // Extended and plain styles of the window DoModal creates (WS_POPUP is always added).
  uint32_t m_exStyle = 0;
  uint32_t m_style = 0;
  // The registered class of that window; null is the framework's own. A program's main dialog
  // names its own class so that other processes find it by class.
  const wchar_t* m_className = nullptr;

 protected:
  // Runs once the window exists; true gives the focus to the first tab stop.
  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  bool OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnClose() override;
  void OnPaint() override;
  // Paints what a derived dialog shows beneath its controls, inside the paint of the band and
  // body (the controls repaint above it afterwards).
  virtual void OnPaintBody(HDC hdc);
  void OnLButtonDown(UINT flags, POINT pt) override;
  void OnMouseMove(UINT flags, POINT pt) override;
  void OnLButtonUp(UINT flags, POINT pt) override;
  void OnCaptureChanged(HWND new_capture) override;

  // The next (or previous) tab stop after from among the dialog's controls.
  HWND NextTabStop(HWND from, bool backwards) const;

  RECT m_rect;
  std::wstring m_title;
  HWND m_owner;

 private:
  // Where the title band was pressed, while the band is dragged.
  bool m_bDragging = false;
  POINT m_dragFrom{};
};

// MessageBox types and results.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// A modal message dialog in the toolkit's own look, centred on the screen.
int MessageBox(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type);

// The innermost dialog whose loop runs on the calling thread (for tests), or null.
CDialog* GetActiveModalDialog();

}  // namespace beamora::ui
