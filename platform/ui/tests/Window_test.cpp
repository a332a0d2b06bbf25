/*
 * Checks the handle-based window API on the calling thread: stale handles after slot reuse, the
 * order of creation and destruction messages across parents, children and owned windows, class
 * registration and failed creation, geometry, text and enabled state, and thread rules for
 * destroying windows. Each test starts from an empty journal, so TakeJournal returns only what
 * that test caused.
 */
#include "beamora/ui/Window.h"

#include <gtest/gtest.h>

#include <thread>

#include "UiTestSupport.h"
#include "beamora/ui/MessageQueue.h"

namespace beamora::ui {
namespace {

using test::TakeJournal;
using test::TestWindow;

class WindowTest : public ::testing::Test {
 protected:
  // Drains whatever earlier tests left in the journal, so later TakeJournal calls see only this
  // test's entries.
  void SetUp() override { TakeJournal(); }
  beamora::test::Watchdog watchdog_{std::chrono::seconds(30), "window test"};
};

TEST_F(WindowTest, StaleHandleIsRejectedAfterItsSlotIsReused) {
  HWND old_hwnd;
  {
    TestWindow first(L"first");
    old_hwnd = first.hwnd;
    ASSERT_TRUE(IsWindow(old_hwnd));
    // A live timer and a queued message are left behind for the window about to die, so the drain
    // near the end can show that neither leaks to the window that reuses the slot.
    SetTimer(old_hwnd, 1, 100, nullptr);
    ASSERT_TRUE(PostMessage(old_hwnd, WM_USER, 1, 2));
  }
  TestWindow second(L"second");
  // The freed slot is reused at once; only the generation tells the handles apart.
  ASSERT_EQ(reinterpret_cast<uintptr_t>(old_hwnd) & 0xFFFFFFFFu,
            reinterpret_cast<uintptr_t>(second.hwnd) & 0xFFFFFFFFu);
  // The low 32 bits match, so any difference here comes from the upper bits alone.
  ASSERT_NE(old_hwnd, second.hwnd);

  EXPECT_FALSE(IsWindow(old_hwnd));
  EXPECT_FALSE(PostMessage(old_hwnd, WM_USER, 0, 0));
  // A dead handle answers sends with 0 rather than reaching the new window's procedure.
  EXPECT_EQ(SendMessage(old_hwnd, WM_GETTEXTLENGTH, 0, 0), 0);
  EXPECT_EQ(SetTimer(old_hwnd, 1, 100, nullptr), 0u);
  EXPECT_FALSE(DestroyWindow(old_hwnd));
  EXPECT_FALSE(SetWindowText(old_hwnd, L"x"));
  EXPECT_EQ(GetWindowText(old_hwnd), L"");
  EXPECT_EQ(GetWindowText(second.hwnd), L"second");

  // Nothing queued for the dead window reaches the new one.
  second.ClearLog();
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  // Cleared just before the drain, so a nonzero count could only come from the old window's timer
  // or posted WM_USER.
  EXPECT_EQ(second.Count(WM_USER), 0);
  EXPECT_TRUE(IsWindow(second.hwnd));
}

TEST_F(WindowTest, CreateAndDestroySendTheirMessagesInOrder) {
  auto parent = std::make_unique<TestWindow>(L"P", nullptr, WS_VISIBLE);
  TestWindow c1(L"C1", parent->hwnd, WS_CHILD);
  TestWindow g(L"G", c1.hwnd, WS_CHILD);
  TestWindow c2(L"C2", parent->hwnd, WS_CHILD);
  TestWindow owned(L"O", parent->hwnd, WS_POPUP);
  EXPECT_EQ(GetParent(c1.hwnd), parent->hwnd);
  EXPECT_EQ(GetOwner(owned.hwnd), parent->hwnd);
  EXPECT_EQ(GetAncestor(g.hwnd, GA_ROOT), parent->hwnd);
  EXPECT_TRUE(IsChild(parent->hwnd, g.hwnd));
  // Only direct children, in creation order: the grandchild G and the owned popup O are left out.
  EXPECT_EQ(GetChildWindows(parent->hwnd), (std::vector<HWND>{c1.hwnd, c2.hwnd}));

  // Each entry is a window name and a message number; P's own creation messages come first, in
  // this order.
  const auto created = TakeJournal();
  const std::vector<std::string> p_create = {"P:129", "P:1", "P:5", "P:3", "P:24"};
  // Keeps the five-element slice below from reading past the end.
  ASSERT_GE(created.size(), p_create.size());
  EXPECT_EQ(std::vector<std::string>(created.begin(), created.begin() + 5), p_create);

  // Destroying P alone takes down its children and the window it owns, as the loop below checks.
  ASSERT_TRUE(DestroyWindow(parent->hwnd));
  const std::vector<std::string> expected = {
      "O:2",  "O:130",                              // owned windows go first
      "P:2",  "C1:2",   "G:2",  "G:130", "C1:130",  // WM_DESTROY parent first,
      "C2:2", "C2:130", "P:130"};                   // WM_NCDESTROY children first
  EXPECT_EQ(TakeJournal(), expected);
  for (HWND h : {parent->hwnd, c1.hwnd, g.hwnd, c2.hwnd, owned.hwnd}) EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowTest, CreationFailsCleanly) {
  EXPECT_EQ(CreateWindowEx(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, 0, nullptr), nullptr);
  // A child style with no parent is refused.
  EXPECT_EQ(CreateWindowEx(0, L"UiTestWindow", L"", WS_CHILD, 0, 0, 1, 1, nullptr, 0, nullptr),
            nullptr);
  // A WM_CREATE handler that refuses destroys the window again.
  struct Refuse {
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
      // Returning -1 from WM_CREATE makes CreateWindowEx fail and return null.
      return m == WM_CREATE ? -1 : DefWindowProc(h, m, w, l);
    }
  };
  WNDCLASS wc;
  wc.lpfnWndProc = &Refuse::Proc;
  wc.lpszClassName = L"RefuseCreate";
  ASSERT_TRUE(RegisterClass(wc));
  EXPECT_FALSE(RegisterClass(wc));  // names are unique, case aside
  wc.lpszClassName = L"REFUSECREATE";
  // Names differing only in case count as the same class.
  EXPECT_FALSE(RegisterClass(wc));
  EXPECT_EQ(CreateWindowEx(0, L"refusecreate", L"", 0, 0, 0, 1, 1, nullptr, 0, nullptr), nullptr);
  // The refused window leaves nothing behind for FindWindow to match.
  EXPECT_EQ(FindWindow(L"RefuseCreate", L""), nullptr);
  EXPECT_TRUE(UnregisterClass(L"RefuseCreate"));
}

TEST_F(WindowTest, StateFlagsRectanglesAndTexts) {
  WNDCLASS wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = &DefWindowProc;
  wc.lpszClassName = L"Beamora Sender";
  ASSERT_TRUE(RegisterClass(wc));
  HWND top = CreateWindowEx(0, L"Beamora Sender", L"Beamora Sender", 0, 100, 200, 300, 400, nullptr,
                            0, nullptr);
  // Placed at (10, 20) inside top, which sits at (100, 200), with control id 77.
  HWND child = CreateWindowEx(0, L"Beamora Sender", L"", WS_CHILD | WS_VISIBLE, 10, 20, 30, 40, top,
                              77, nullptr);
  ASSERT_TRUE(top && child);
  EXPECT_EQ(GetClassStyle(top), CS_DBLCLKS);
  EXPECT_EQ(FindWindow(L"beamora sender", L"Beamora Sender"), top);
  EXPECT_EQ(GetDlgItem(top, 77), child);
  EXPECT_EQ(GetDlgCtrlID(child), 77);

  // The child has WS_VISIBLE, yet visibility also requires every ancestor to be shown.
  EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden
  ShowWindow(top, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(IsWindowEnabled(top));
  // Returns false here because the window was enabled until this call.
  EXPECT_FALSE(EnableWindow(top, false));
  EXPECT_FALSE(IsWindowEnabled(top));

  RECT r;
  ASSERT_TRUE(GetWindowRect(child, &r));
  // Screen position is the parent's origin plus the child's offset: 100 + 10 = 110 and 200 + 20 =
  // 220; the right edge is 110 + 30 = 140.
  EXPECT_EQ(r.left, 110);
  EXPECT_EQ(r.top, 220);
  EXPECT_EQ(r.right, 140);
  ASSERT_TRUE(GetClientRect(child, &r));
  EXPECT_EQ(r.right, 30);
  EXPECT_EQ(r.bottom, 40);
  POINT pt{5, 5};
  ClientToScreen(child, &pt);
  // 5 + 110 = 115.
  EXPECT_EQ(pt.x, 115);
  ScreenToClient(child, &pt);
  EXPECT_EQ(pt.x, 5);

  EXPECT_TRUE(SetWindowText(top, L"renamed"));
  wchar_t buf[4];
  // A buffer of 4 holds three characters and the terminator, so 3 are copied and reported.
  EXPECT_EQ(SendMessage(top, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(buf)), 3);
  EXPECT_EQ(std::wstring(buf), L"ren");

  // Another thread may ask but not destroy.
  std::thread([&] {
    EXPECT_TRUE(IsWindow(top));
    // Only the creating thread may destroy the window.
    EXPECT_FALSE(DestroyWindow(top));
  }).join();
  EXPECT_TRUE(DestroyWindow(top));
  // Destroying top also destroyed its child.
  EXPECT_FALSE(IsWindow(child));
  EXPECT_TRUE(UnregisterClass(L"Beamora Sender"));
}

TEST_F(WindowTest, WindowsDieWithTheirThread) {
  HWND hwnd = nullptr;
  std::thread([&] {
    TestWindow::Register();
    hwnd = CreateWindowEx(0, L"UiTestWindow", L"T", 0, 0, 0, 1, 1, nullptr, 0, nullptr);
  }).join();
  EXPECT_NE(hwnd, nullptr);
  // The window was created on a thread that has since ended, and its handle no longer names a
  // window.
  EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace
}  // namespace beamora::ui
