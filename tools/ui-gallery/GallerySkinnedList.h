#pragma once
// The gallery's skinned list: twelve receiver rows of the toolkit's list with connect buttons,
// a page of six at a time and the list's scrollbar, on an owner window of its own that plays the
// main window's dispatcher (a scroll copies the bar's row into the list and redraws both; a row
// click selects the row). Everything runs on the thread that opens it.

#include <memory>
#include <vector>

#include "CKVListView.h"
#include "CKVScrollbar.h"
#include "RecordingSkinOwner.h"
#include "beamora/ui/Types.h"

namespace beamora::gallery {

// Where the gallery program puts it: below the skinned sample window.
inline constexpr ui::POINT kSkinnedListOrigin{700, 300};

class SkinnedListWindow {
 public:
  static constexpr int kRows = 12;
  static constexpr int kPage = 6;
  static constexpr int kWidth = 360;
  static constexpr int kHeight = 144;
  // The list and the bar in the window's client coordinates.
  static constexpr ui::RECT kListRect{10, 12, 326, 12 + kPage * 20};
  static constexpr ui::RECT kBarRect{334, 12, 351, 12 + kPage * 20};
  // The connect button of each row, in the row's coordinates.
  static constexpr ui::RECT kConnectRect{240, 1, 303, 19};

  SkinnedListWindow();
  ~SkinnedListWindow();
  bool Open(int x, int y);

  ui::HWND Window() const { return owner_.m_hWnd; }
  sender::ui::CKVListView& List() { return *list_; }
  sender::ui::CKVScrollbar& Bar() { return *bar_; }
  // Row clicks the dispatcher saw, and scrolls.
  int clicks = 0;
  int scrolls = 0;

 private:
  void OnCall(const sender::ui::RecordingSkinOwner::Call& call);
  void Redraw();

  sender::ui::RecordingSkinOwner owner_;
  std::unique_ptr<sender::ui::CKVListView> list_;
  std::unique_ptr<sender::ui::CKVScrollbar> bar_;
};

}  // namespace beamora::gallery
