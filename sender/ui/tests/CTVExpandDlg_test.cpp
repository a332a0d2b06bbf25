// The screen-expand dialog on the headless screen: where the sliders start, typed values kept
// in step with the sliders and cut at the maximum, stored values out of range, Apply and Close.

#include "CTVExpandDlg.h"

#include <cstdlib>
#include <functional>

#include "SkinTestSupport.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui::test {
namespace {

// A private message that OnInitDialog posts; it is queued behind initialisation, so by the time it
// is handled the sliders and edits hold their starting state and the probe can read them.
constexpr bui::UINT kProbe = bui::WM_APP + 78;
// Code that EndDialog gets after the probe, so a test can tell that DoModal returned through the
// probe rather than through Apply or Close.
constexpr intptr_t kStillOpen = 99;

// Drives the real dialog by control id. 181 and 182 are the horizontal and vertical sliders, 1005
// and 1004 their edits, as the tests below pair them.
class ExpandDialog : public CTVExpandDlg {
 public:
  using CTVExpandDlg::CTVExpandDlg;
  // Runs once, on the dialog's thread, inside the modal loop.
  std::function<void(ExpandDialog&)> probe;
  bool ended = false;
  int Pos(int id) { return static_cast<int>(bui::SendMessage(Item(id), bui::TBM_GETPOS, 0, 0)); }
  std::wstring Text(int id) { return bui::GetWindowText(Item(id)); }
  // Sets the text and then sends the edit's EN_CHANGE (notification code in the high word, id in
  // the low word), so the dialog's change handler runs as if the user had typed.
  void Type(int id, const std::wstring& text) {
    bui::SetWindowText(Item(id), text);
    SendMessage(bui::WM_COMMAND, (bui::EN_CHANGE << 16) | id,
                reinterpret_cast<bui::LPARAM>(Item(id)));
  }
  // Moves the trackbar with redraw (wParam 1), then sends the scroll message its parent gets at
  // the end of a drag. Id 181 is treated as horizontal, every other id as vertical.
  void Slide(int id, int position) {
    bui::SendMessage(Item(id), bui::TBM_SETPOS, 1, position);
    SendMessage(id == 181 ? bui::WM_HSCROLL : bui::WM_VSCROLL, bui::TB_ENDTRACK,
                reinterpret_cast<bui::LPARAM>(Item(id)));
  }
  // A WM_COMMAND with the id and a zero high word, as a button click sends.
  void Click(int id) { SendMessage(bui::WM_COMMAND, id, reinterpret_cast<bui::LPARAM>(Item(id))); }

 protected:
  bool OnInitDialog() override {
    const bool r = CTVExpandDlg::OnInitDialog();
    bui::PostMessage(m_hWnd, kProbe, 0, 0);
    return r;
  }
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM w, bui::LPARAM l) override {
    if (message == kProbe) {
      if (probe) probe(*this);
      // Ends the modal loop once the probe is done, so DoModal returns without any input.
      EndDialog(kStillOpen);
      return 0;
    }
    return CTVExpandDlg::WindowProc(message, w, l);
  }
};

class ExpandDialogTest : public SkinTest {};

// The vertical slider is inverted: its position is 250 minus the value, so a value of 100 starts
// it at 150. Stored values are clamped to 0..250 first, so -5 shows 0 and 900 shows 250 at the
// top.
TEST_F(ExpandDialogTest, StartsWhereTheValuesSay) {
  struct Case {
    int horz, vert;
    int horz_pos, vert_pos;
    const wchar_t* horz_text;
    const wchar_t* vert_text;
  };
  const Case cases[] = {
      {0, 0, 0, 250, L"0", L"0"},          // left and bottom
      {250, 250, 250, 0, L"250", L"250"},  // right and top
      {40, 100, 40, 150, L"40", L"100"},
      {-5, 900, 0, 0, L"0", L"250"},  // stored values outside the range are clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.horz);
    ExpandDialog d;
    d.m_nHorzValue = c.horz;
    d.m_nVertValue = c.vert;
    // Captures c by reference; this is fine because DoModal runs the probe before the loop
    // iteration ends.
    d.probe = [&](ExpandDialog& dlg) {
      EXPECT_EQ(dlg.Pos(181), c.horz_pos);
      EXPECT_EQ(dlg.Pos(182), c.vert_pos);
      EXPECT_EQ(dlg.Text(1005), c.horz_text);
      EXPECT_EQ(dlg.Text(1004), c.vert_text);
    };
    EXPECT_EQ(d.DoModal(), kStillOpen);
  }
}

// The plain dialog draws its title in its own client area: no control may cover it, and the
// dialog opens in the middle of the screen, not at its corner.
TEST_F(ExpandDialogTest, OpensCentredWithTheTitleBandClear) {
  ExpandDialog d;
  d.probe = [](ExpandDialog& dlg) {
    bui::RECT window{}, client{};
    dlg.GetWindowRect(&window);
    dlg.GetClientRect(&client);
    const int sx = bui::GetSystemMetrics(bui::SM_CXSCREEN);
    const int sy = bui::GetSystemMetrics(bui::SM_CYSCREEN);
    // The window's left plus right equals the screen width when it is centred. For example, a
    // 300-wide window on an 800-wide screen spans 250..550, and the sum is 800. One pixel of
    // rounding is allowed.
    EXPECT_LE(std::abs((window.left + window.right) - sx), 1);
    EXPECT_LE(std::abs((window.top + window.bottom) - sy), 1);
    int children = 0;
    for (bui::HWND child : bui::GetChildWindows(dlg.m_hWnd)) {
      ++children;
      bui::RECT r{};
      bui::GetWindowRect(child, &r);
      SCOPED_TRACE(bui::GetDlgCtrlID(child));
      // Every control starts at least kDialogTitleHeight below the window top, leaving the drawn
      // title band uncovered.
      EXPECT_GE(r.top - window.top, bui::kDialogTitleHeight);
      EXPECT_LE(r.bottom - window.top, client.bottom);
      EXPECT_LE(r.right - window.left, client.right);
    }
    EXPECT_EQ(children, 23);
  };
  EXPECT_EQ(d.DoModal(), kStillOpen);
}

// 999 is cut to 250 in the edit itself. For the vertical pair, 250 puts the slider at 0, and 60
// puts it at 190 (250 − 60). Empty text reads as 0. Sliding the vertical slider to 50 writes 200
// back into its edit.
TEST_F(ExpandDialogTest, TypedValuesMoveTheSlidersAndAreCut) {
  ExpandDialog d;
  d.probe = [](ExpandDialog& dlg) {
    dlg.Type(1005, L"999");
    EXPECT_EQ(dlg.Text(1005), L"250");
    EXPECT_EQ(dlg.Pos(181), 250);
    dlg.Type(1004, L"999");
    EXPECT_EQ(dlg.Text(1004), L"250");
    EXPECT_EQ(dlg.Pos(182), 0);
    dlg.Type(1004, L"60");
    EXPECT_EQ(dlg.Pos(182), 190);
    dlg.Type(1005, L"");
    EXPECT_EQ(dlg.Pos(181), 0);
    dlg.Slide(181, 120);
    EXPECT_EQ(dlg.Text(1005), L"120");
    dlg.Slide(182, 50);
    EXPECT_EQ(dlg.Text(1004), L"200");
  };
  d.DoModal();
}

// Apply reads the sliders, not the edits. The vertical slider at 200 gives 50, and the horizontal
// one, moved silently to 70, gives 70 although its edit still shows 10.
TEST_F(ExpandDialogTest, ApplyTakesTheSlidersCloseKeepsTheValues) {
  ExpandDialog apply;
  apply.m_nHorzValue = 10;
  apply.m_nVertValue = 20;
  apply.probe = [](ExpandDialog& dlg) {
    dlg.Slide(182, 200);
    // A slider that moved without telling the dialog: the edit still shows 10, the slider counts.
    bui::SendMessage(dlg.Item(181), bui::TBM_SETPOS, 1, 70);
    EXPECT_EQ(dlg.Text(1005), L"10");
    dlg.Click(bui::IDOK);
  };
  EXPECT_EQ(apply.DoModal(), bui::IDOK);
  EXPECT_EQ(apply.m_nHorzValue, 70);
  EXPECT_EQ(apply.m_nVertValue, 50);

  // Close leaves the stored values as they were, even after a typed 99.
  ExpandDialog close;
  close.m_nHorzValue = 10;
  close.m_nVertValue = 20;
  close.probe = [](ExpandDialog& dlg) {
    dlg.Type(1005, L"99");
    dlg.Click(bui::IDCANCEL);
  };
  EXPECT_EQ(close.DoModal(), bui::IDCANCEL);
  EXPECT_EQ(close.m_nHorzValue, 10);
  EXPECT_EQ(close.m_nVertValue, 20);
}

}  // namespace
}  // namespace beamora::sender::ui::test
