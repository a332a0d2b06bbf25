#pragma once
// The gallery: one window with every standard control and a skinned sample window built from
// the skin images, for people to look at (ui-gallery) and for the tests to drive. Everything
// runs on the thread that opens it.

#include <map>
#include <vector>

#include "beamora/ui/Dialog.h"
#include "beamora/ui/Wnd.h"

namespace beamora::gallery {

using namespace beamora::ui;

// Control ids of the controls window.
enum : int {
  kPushId = 100,
  kCheckId = 101,
  kRadio1Id = 102,
  kRadio2Id = 103,
  kNumberEditId = 104,
  kPasswordEditId = 105,
  kIpId = 106,
  kListId = 107,
  kComboId = 108,
  kHTrackId = 109,
  kVTrackId = 110,
  kPictureId = 111,
  kMenuButtonId = 112,
  kDialogButtonId = 113,
  kShowKeyId = 114,
  kToolbarId = 115,
  kProgressId = 116,
  kNameEditId = 117,
  kGradientMenuId = 118,
  kSkinButtonId = 200,
};

// What a window was told, for tests and the status line.
struct Record {
  std::map<int, int> commands;      // WM_COMMAND BN_CLICKED / menu ids: count per id
  std::vector<UINT> notifications;  // WM_NOTIFY codes in order
  std::vector<int> column_clicks;   // LVN_COLUMNCLICK columns
  std::vector<int> edit_changes;    // EN_CHANGE ids in order
  int selchanges = 0;               // CBN_SELCHANGE
  int presses = 0;                  // WM_LBUTTONDOWN on the window itself
  int hscrolls = 0;
  int vscrolls = 0;
};

class ControlsWindow : public CWnd {
 public:
  bool Open(int x, int y);
  Record record;
  HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }

 protected:
  int OnCreate(CREATESTRUCT* cs) override;
  void OnPaint() override;
  bool OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT OnNotify(WPARAM wParam, LPARAM lParam) override;
  void OnHScroll(UINT code, UINT pos, HWND bar) override;
  void OnVScroll(UINT code, UINT pos, HWND bar) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  bool PreTranslateMessage(MSG* msg) override;

 private:
  HWND tooltip_ = nullptr;
};

// A frameless skinned window: the dialog backdrop with its title band (dragging the title
// moves the window), a skin push button (frame 0 normal, 1 hover, 2 pressed), a rounded window
// region and a layered alpha of 220.
class SkinnedWindow : public CWnd {
 public:
  bool Open(int x, int y);
  Record record;
  static constexpr int kWidth = 350;
  static constexpr int kHeight = 199;
  static constexpr RECT kButtonRect{139, 150, 211, 173};
  static constexpr int kTitleHeight = 28;
  int frame() const { return frame_; }

 protected:
  void OnPaint() override;
  void OnMouseMove(UINT flags, POINT pt) override;
  void OnMouseLeave() override;
  void OnLButtonDown(UINT flags, POINT pt) override;
  void OnLButtonUp(UINT flags, POINT pt) override;
  void OnLButtonDblClk(UINT flags, POINT pt) override;
  void OnCaptureChanged(HWND new_capture) override;

 private:
  void SetFrame(int frame);
  int frame_ = 0;
  bool tracking_ = false;
  bool pressing_ = false;
  bool dragging_ = false;
  POINT drag_from_{};
};

// Places and sizes of the two windows as Open puts them.
inline constexpr RECT kControlsRect{20, 20, 660, 460};
inline constexpr POINT kSkinnedOrigin{700, 60};

// Registers the skin and the controls (once).
void PrepareGallery();

}  // namespace beamora::gallery
