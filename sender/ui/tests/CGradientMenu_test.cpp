// The gradient popup menu, headless on the fake clock with a recording owner: where popups are
// placed, what the keys and the mouse do and what the owner hears, the side bar's bands and
// title, and the tooltip window's parking while the menu runs.

#include "CGradientMenu.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "CTipWnd.h"
#include "MenuToolBar.h"
#include "Watchdog.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/Color.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/HeadlessScreen.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/ModalLoop.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui::test {
namespace {

namespace bui = beamora::ui;
using bui::HWND;
using bui::LPARAM;
using bui::LRESULT;
using bui::RECT;
using bui::UINT;
using bui::WPARAM;

// It matches the 800 x 600 HeadlessScreen, so placement is checked against the same screen the
// menus run on.
constexpr RECT kScreen{0, 0, 800, 600};

// ---------------------------------------------------------------- placement
struct PlaceCase {
  const char* what;
  bool has_item;
  RECT item;
  int x, y;
  bui::POINT want;
};

// Without an item, the popup opens at the point and moves left by its width or up by its height
// only on the side it crosses; at (790, 590) that gives 790-150=640 and 590-200=390. With an item,
// it goes right of the item and top-aligned when it fits. Otherwise it goes left (660-150=510) or
// bottom-aligned (520-200=320), and when neither side fits it is pushed inside the screen
// (800-150=650).
TEST(CGradientMenuPlaceTest, PlacesTopLevelMenusAndSubmenusInsideTheScreen) {
  const int w = 150, h = 200;
  const PlaceCase cases[] = {
      {"fits at the point", false, {}, 100, 100, {100, 100}},
      {"near the bottom-right corner: left of and above", false, {}, 790, 590, {640, 390}},
      {"crosses the right edge: left of the point", false, {}, 700, 100, {550, 100}},
      {"crosses the bottom edge: above the point", false, {}, 100, 500, {100, 300}},
      {"fits neither left nor above: stays", false, {}, 100, 150, {100, 150}},
      {"beside the item, right and down", true, {100, 100, 250, 120}, 0, 0, {250, 100}},
      {"right of the item, bottom aligned", true, {600, 500, 640, 520}, 0, 0, {640, 320}},
      {"left of the item, top aligned", true, {660, 100, 700, 120}, 0, 0, {510, 100}},
      {"left of the item, bottom aligned", true, {660, 500, 700, 520}, 0, 0, {510, 320}},
      {"fits on no side: moved into the screen", true, {20, 10, 780, 30}, 0, 0, {650, 10}},
  };
  for (const PlaceCase& c : cases) {
    const RECT* item = c.has_item ? &c.item : nullptr;
    // Only the "no side" case uses a height of 590, found by its name, so it fits vertically at y
    // 10 (10+590=600).
    const int hh = std::string(c.what).find("no side") != std::string::npos ? 590 : h;
    const bui::POINT p = CGradientMenu::PopupPlace(kScreen, item, c.x, c.y, w, hh);
    EXPECT_EQ(p.x, c.want.x) << c.what;
    EXPECT_EQ(p.y, c.want.y) << c.what;
    // With an item, every result must also lie inside the screen's right and bottom edges and
    // right of its left edge.
    if (c.has_item) {
      EXPECT_GE(p.x, 0) << c.what;
      EXPECT_LE(p.x + w, 800) << c.what;
      EXPECT_LE(p.y + hh, 600) << c.what;
    }
  }
}

// ---------------------------------------------------------------- side bar formula
TEST(CGradientMenuSideBarTest, BandsOfA250PxBarFollowTheFormula) {
  const bui::COLORREF top = bui::RGB(200, 40, 10), bottom = bui::RGB(10, 100, 250);
  bui::HDC dc = bui::CreateCompatibleDC(nullptr);
  bui::HBITMAP bmp = bui::CreateCompatibleBitmap(dc, 20, 250);
  bui::SelectObject(dc, bmp);
  FillVerticalGradient(dc, RECT{0, 0, 20, 250}, top, bottom);
  auto surface = bui::GetBitmapSurface(bmp);
  surface->Flush();
  // 250 / 128 is 1: band k is the row 250 - k; channel = bottom + k * (top - bottom) / 250.
  for (int row : {249, 125, 0}) {
    // For row 125, k is 125: red 10+125*190/250=105, green 100+125*(-60)/250=70, blue
    // 250+125*(-240)/250=130. Row 249 gives k 1, where integer division leaves the bottom colour;
    // row 0 gives k 250, which is exactly the top colour.
    const int k = 250 - row;
    auto ch = [&](int b, int t) { return b + k * (t - b) / 250; };
    // The value is packed as 0xRRGGBB, matching PixelArgb with its alpha masked off.
    const uint32_t want = (static_cast<uint32_t>(ch(10, 200)) << 16) |
                          (static_cast<uint32_t>(ch(100, 40)) << 8) |
                          static_cast<uint32_t>(ch(250, 10));
    EXPECT_EQ(surface->PixelArgb(5, row) & 0xFFFFFF, want) << "row " << row;
  }
  bui::DeleteDC(dc);
  bui::DeleteObject(bmp);
}

// ---------------------------------------------------------------- the menu running
// The owner: records what the menu tells it, answers WM_MENUCHAR, and runs a step when the
// n-th message of a kind arrives (while the menu's loop runs).
class RecordingOwner : public bui::CWnd {
 public:
  struct Heard {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  // Every menu message the owner got, in arrival order, apart from the WM_APP triggers.
  std::vector<Heard> heard;
  // The LRESULT given back for WM_MENUCHAR; its high word tells the menu what to do with an
  // unmatched key.
  LRESULT menuchar_answer = 0;
  // Steps keyed by message and its zero-based arrival index; each runs at most once.
  std::map<std::pair<UINT, int>, std::function<void()>> steps;

  std::vector<UINT> Kinds() const {
    std::vector<UINT> k;
    for (const Heard& h : heard) k.push_back(h.message);
    return k;
  }
  int Count(UINT message) const {
    int n = 0;
    for (const Heard& h : heard) n += h.message == message;
    return n;
  }
  std::vector<WPARAM> Commands() const {
    std::vector<WPARAM> c;
    for (const Heard& h : heard)
      if (h.message == bui::WM_COMMAND) c.push_back(h.wParam);
    return c;
  }

 protected:
  // The message is recorded first, so Count gives its own index. The step is moved out and erased
  // before it runs, so a step that sends more messages or registers new steps re-entrantly does
  // not run twice or invalidate the iterator. WM_APP is then dropped from heard, so each WM_APP
  // looks up index 0 and Kinds shows only the menu's messages.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case bui::WM_INITMENU:
      case bui::WM_INITMENUPOPUP:
      case bui::WM_ENTERMENULOOP:
      case bui::WM_EXITMENULOOP:
      case bui::WM_MENUSELECT:
      case bui::WM_MENUCHAR:
      case bui::WM_COMMAND:
      case bui::WM_APP: {
        heard.push_back({message, wParam, lParam});
        auto it = steps.find({message, Count(message) - 1});
        if (it != steps.end()) {
          auto step = std::move(it->second);
          steps.erase(it);
          step();
        }
        if (message == bui::WM_APP) heard.pop_back();
        return message == bui::WM_MENUCHAR ? menuchar_answer : 0;
      }
      default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
  }
};

// Command ids of the top menu and of its submenu, which the owner's WM_COMMAND carries.
enum : UINT { kOpen = 101, kPrint = 102, kGreyed = 104, kSave = 105, kClose = 106, kCopy = 107 };
enum : UINT { kAlpha = 201, kBeta = 202 };
// Settings is the third entry; Greyed comes after the separator at index 3.
constexpr int kSettingsIndex = 2, kGreyedIndex = 4;

class CGradientMenuTest : public ::testing::Test {
 protected:
  // The headless backend is installed before any window or menu is made, and TearDown removes it
  // last, after the owner is destroyed.
  void SetUp() override {
    bui::SetWindowBackend(&screen_);
    bui::InitCommonControls();
    ASSERT_TRUE(owner_.CreateEx(0, nullptr, L"owner", bui::WS_POPUP | bui::WS_VISIBLE,
                                RECT{100, 100, 500, 400}, nullptr, 0));
    sub_ = bui::CreatePopupMenu();
    bui::AppendMenu(sub_, bui::MF_STRING, kAlpha, L"&Alpha");
    bui::AppendMenu(sub_, bui::MF_STRING, kBeta, L"&Beta");
    menu_ = bui::CreatePopupMenu();
    bui::AppendMenu(menu_, bui::MF_STRING, kOpen, L"&Open");
    bui::AppendMenu(menu_, bui::MF_STRING, kPrint, L"&Print");
    bui::AppendMenu(menu_, bui::MF_POPUP, reinterpret_cast<bui::UINT_PTR>(sub_), L"Se&ttings");
    bui::AppendMenu(menu_, bui::MF_SEPARATOR, 0, L"");
    bui::AppendMenu(menu_, bui::MF_STRING | bui::MF_GRAYED, kGreyed, L"&Greyed");
    bui::AppendMenu(menu_, bui::MF_STRING, kSave, L"S&ave");
    bui::AppendMenu(menu_, bui::MF_STRING, kClose, L"&Close");
    bui::AppendMenu(menu_, bui::MF_STRING, kCopy, L"&Copy");
    gm_.Attach(menu_);
    gm_.m_strTitle = L"Beamora";
    gm_.m_clrTop = bui::RGB(40, 80, 200);
    gm_.m_clrBottom = bui::RGB(0, 0, 40);
    gm_.m_clrTitle = bui::RGB(255, 255, 255);
  }
  void TearDown() override {
    gm_.Detach();
    bui::DestroyMenu(menu_);
    owner_.DestroyWindow();
    bui::SetWindowBackend(nullptr);
  }
  // Each key is pressed and released through the headless screen, so it reaches whichever popup
  // has the focus, as real input would.
  void Keys(std::initializer_list<UINT> keys) {
    for (UINT k : keys) {
      screen_.Key(k, true);
      screen_.Key(k, false);
    }
  }
  // n counts from 0: At(WM_ENTERMENULOOP, 1, ...) runs when the second popup, the submenu, enters
  // its loop.
  void At(UINT message, int n, std::function<void()> step) {
    owner_.steps[{message, n}] = std::move(step);
  }
  bool Track(int x = 200, int y = 150) { return gm_.TrackPopup(owner_.m_hWnd, x, y, nullptr); }
  // An item's centre in screen coordinates, of the innermost popup.
  static bui::POINT ItemCentre(int index) {
    // The toolbar's item rectangle is in its own client coordinates; it is converted to screen
    // coordinates for screen_.Click and MoveMouse.
    MenuToolBar* bar = CGradientMenu::Innermost()->ToolBar();
    const RECT r = bar->ItemRect(index);
    bui::POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    bui::ClientToScreen(bar->m_hWnd, &p);
    return p;
  }

  // On the fake clock, hover and poll timers fire only when a test advances the clock, so timing
  // checks are exact.
  base::ScopedFakeClock clock_;
  bui::HeadlessScreen screen_{800, 600};
  RecordingOwner owner_;
  bui::HMENU menu_ = nullptr, sub_ = nullptr;
  CGradientMenu gm_{24, 0};
  beamora::test::Watchdog watchdog_{std::chrono::seconds(60), "gradient menu test"};
};

TEST_F(CGradientMenuTest, OwnerHearsTheMenuInOrderAndDownDownEnterChoosesTheItem) {
  // One key at a time, each once the owner heard of the hot item it made.
  At(bui::WM_ENTERMENULOOP, 0, [&] { Keys({bui::VK_DOWN}); });
  At(bui::WM_MENUSELECT, 0, [&] {
    EXPECT_EQ(bui::LOWORD(owner_.heard.back().wParam), kOpen);
    EXPECT_EQ(owner_.heard.back().lParam, reinterpret_cast<LPARAM>(menu_));
    Keys({bui::VK_DOWN});
  });
  At(bui::WM_MENUSELECT, 1, [&] {
    EXPECT_EQ(bui::LOWORD(owner_.heard.back().wParam), kPrint);
    Keys({bui::VK_RETURN});
  });
  // TrackPopup runs the menu's loop, and every step above runs inside it. The pump afterwards
  // delivers the WM_COMMAND, which is posted.
  ASSERT_TRUE(Track());
  bui::PumpAllMessages();
  const std::vector<UINT> kinds = owner_.Kinds();
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ(kinds.front(), bui::WM_INITMENU);
  EXPECT_EQ(kinds[1], bui::WM_ENTERMENULOOP);
  EXPECT_EQ(owner_.heard[1].wParam, reinterpret_cast<WPARAM>(menu_));
  EXPECT_EQ(owner_.Count(bui::WM_EXITMENULOOP), 1);
  EXPECT_EQ(kinds.back(), bui::WM_COMMAND) << "posted: it arrives after the menu closed";
  EXPECT_EQ(owner_.Commands(), std::vector<WPARAM>{kPrint});
  EXPECT_EQ(owner_.Count(bui::WM_MENUSELECT), 2);
  // Once Track returns, no popup is left as the innermost menu holding the focus.
  EXPECT_FALSE(bui::IsWindow(bui::GetFocus()) && CGradientMenu::Innermost());
}

// Three Downs walk Open, Print and Settings, and Right opens Settings' submenu, the second loop
// entry. The two exits are the submenu's and the top popup's.
TEST_F(CGradientMenuTest, KeysInSubmenus) {
  struct Case {
    const char* what;
    std::vector<UINT> in_submenu;     // keys once the submenu is open
    std::vector<UINT> after_submenu;  // keys once the submenu closed, the top menu still open
    std::vector<WPARAM> commands;
    int exits;
  };
  const Case cases[] = {
      {"Right opens with the first item hot; Enter chooses it", {bui::VK_RETURN}, {}, {kAlpha}, 2},
      {"Down then Enter in the submenu", {bui::VK_DOWN, bui::VK_RETURN}, {}, {kBeta}, 2},
      {"Escape in a submenu closes the whole chain", {bui::VK_ESCAPE}, {}, {}, 2},
      {"Left closes only the submenu", {bui::VK_LEFT}, {bui::VK_DOWN, bui::VK_RETURN}, {kSave}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is shared across cases, so heard is reset here and the steps are cleared at the
    // end of each case.
    owner_.heard.clear();
    At(bui::WM_ENTERMENULOOP, 0, [&] {
      Keys({bui::VK_DOWN, bui::VK_DOWN, bui::VK_DOWN, bui::VK_RIGHT});
    });
    At(bui::WM_ENTERMENULOOP, 1, [&] {
      EXPECT_EQ(CGradientMenu::Innermost()->ToolBar()->HotItem(), 0) << "opened by keys";
      EXPECT_EQ(owner_.Count(bui::WM_INITMENUPOPUP), 1);
      for (UINT k : c.in_submenu) Keys({k});
    });
    // Once the submenu is gone and the focus is back on the top popup.
    if (!c.after_submenu.empty()) {
      // The first exit is the submenu's. Posting WM_APP delays the keys until the top popup's loop
      // is serving again.
      At(bui::WM_EXITMENULOOP, 0, [&] { bui::PostMessage(owner_.m_hWnd, bui::WM_APP, 0, 0); });
      At(bui::WM_APP, 0, [&] {
        // After Left, Settings is hot; one Down skips the separator and the greyed item and lands
        // on Save, which Enter then chooses.
        for (UINT k : c.after_submenu) Keys({k});
      });
    }
    ASSERT_TRUE(Track());
    bui::PumpAllMessages();
    EXPECT_EQ(owner_.Commands(), c.commands);
    EXPECT_EQ(owner_.Count(bui::WM_EXITMENULOOP), c.exits);
    EXPECT_EQ(CGradientMenu::Innermost(), nullptr);
    owner_.steps.clear();
  }
}

// 'C' matches both "&Close" (index 6) and "&Copy" (index 7), so each press moves between them. 'A'
// matches only "S&ave" and chooses it at once.
TEST_F(CGradientMenuTest, MnemonicsMoveBetweenTwoMatchesAndActivateASingleOne) {
  At(bui::WM_ENTERMENULOOP, 0, [&] {
    HWND popup = CGradientMenu::Innermost()->m_hWnd;
    MenuToolBar* bar = CGradientMenu::Innermost()->ToolBar();
    // The key is sent straight to the popup, synchronously, so the hot item can be checked right
    // after.
    bui::SendMessage(popup, bui::WM_KEYDOWN, 'C', 0);
    EXPECT_EQ(bar->HotItem(), 6);
    bui::SendMessage(popup, bui::WM_KEYDOWN, 'C', 0);
    EXPECT_EQ(bar->HotItem(), 7);
    bui::SendMessage(popup, bui::WM_KEYDOWN, 'C', 0);
    EXPECT_EQ(bar->HotItem(), 6) << "wraps to the first match";
    EXPECT_TRUE(owner_.Commands().empty());
    Keys({'A'});  // "S&ave": the only match
  });
  ASSERT_TRUE(Track());
  bui::PumpAllMessages();
  EXPECT_EQ(owner_.Commands(), std::vector<WPARAM>{kSave});
  // Every key found a match, so the owner was never asked with WM_MENUCHAR.
  EXPECT_EQ(owner_.Count(bui::WM_MENUCHAR), 0);
}

// The answer's high word picks the outcome. 0 keeps the menu open, 1 closes it, and 2 with an id
// in the low word makes command 777 reach the owner.
TEST_F(CGradientMenuTest, UnmatchedKeysAskTheOwnerAndFollowItsAnswer) {
  struct Case {
    LRESULT answer;
    std::vector<WPARAM> commands;
    bool still_open;
  };
  const Case cases[] = {{0, {}, true}, {1 << 16, {}, false}, {(2 << 16) | 777, {777}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    owner_.heard.clear();
    owner_.menuchar_answer = c.answer;
    bool open_after = false;
    At(bui::WM_ENTERMENULOOP, 0, [&] {
      Keys({'Z'});
      // The WM_APP is posted after the key, so it arrives once the menu's loop has handled 'Z' and
      // its WM_MENUCHAR.
      bui::PostMessage(owner_.m_hWnd, bui::WM_APP, 0, 0);
    });
    // After the key: still in the menu's loop, or closed.
    At(bui::WM_APP, 0, [&] {
      open_after = CGradientMenu::Innermost() != nullptr;
      // Escape lets Track return in the cases where the menu stayed open.
      if (open_after) Keys({bui::VK_ESCAPE});
    });
    ASSERT_TRUE(Track());
    bui::PumpAllMessages();
    ASSERT_EQ(owner_.Count(bui::WM_MENUCHAR), 1);
    const auto& mc = *std::find_if(owner_.heard.begin(), owner_.heard.end(),
                                   [](auto& h) { return h.message == bui::WM_MENUCHAR; });
    // The menu passes the key in the low word and MF_POPUP in the high word, with its own menu
    // handle in lParam.
    EXPECT_EQ(bui::LOWORD(mc.wParam), 'Z');
    EXPECT_EQ(bui::HIWORD(mc.wParam), bui::MF_POPUP);
    EXPECT_EQ(mc.lParam, reinterpret_cast<LPARAM>(menu_));
    EXPECT_EQ(owner_.Commands(), c.commands);
    EXPECT_EQ(open_after, c.still_open);
    owner_.steps.clear();
  }
}

TEST_F(CGradientMenuTest, HoverOpensASubmenuAndAGreyedItemIsInertAndEmbossed) {
  At(bui::WM_ENTERMENULOOP, 0, [&] {
    bui::PumpAllMessages();
    // The greyed item is embossed: its text again in COLOR_BTNHIGHLIGHT one pixel down-right,
    // the only white a menu of these system colours shows; an enabled item has none.
    CGradientMenu* m = CGradientMenu::Innermost();
    MenuToolBar* bar = m->ToolBar();
    auto surface = bui::GetWindowSurface(m->m_hWnd);
    surface->Flush();
    const uint32_t light =
        bui::ArgbFromColorRef(bui::GetSysColor(bui::COLOR_BTNHIGHLIGHT)) & 0xFFFFFF;
    // A pixel counts as white when it equals the highlight colour or its green channel is above
    // 0xF4. The rectangle is shifted right by the side bar's width, because the toolbar's
    // coordinates start after the bar.
    auto whites = [&](int index) {
      const RECT r = bar->ItemRect(index);
      int n = 0;
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
          n += (surface->PixelArgb(x + m->SideBarWidth(), y) & 0xFFFFFF) == light ||
               ((surface->PixelArgb(x + m->SideBarWidth(), y) >> 8) & 0xFF) > 0xF4;
      return n;
    };
    const int embossed = whites(kGreyedIndex);
    EXPECT_EQ(whites(5), 0);
    EXPECT_GT(embossed, 3) << "greyed text drawn embossed";
    // A click on the greyed item does nothing; hovering it opens nothing.
    const bui::POINT g = ItemCentre(kGreyedIndex);
    screen_.Click(g.x, g.y);
    bui::PumpAllMessages();
    // A full hover time over the greyed item must still leave no submenu open.
    clock_->Advance(bui::kDefaultHoverTimeMs);
    bui::PumpAllMessages();
    EXPECT_EQ(bar->OpenItem(), -1);
    EXPECT_TRUE(owner_.Commands().empty());
    // Hover on the submenu's item: opened after the hover time.
    const bui::POINT s = ItemCentre(kSettingsIndex);
    screen_.MoveMouse(s.x, s.y);
    bui::PumpAllMessages();
    // One tick short of the hover time nothing opens. The last tick, advanced inside this step,
    // lets the menu's loop open the submenu, which is the second loop entry.
    clock_->Advance(bui::kDefaultHoverTimeMs - 1);
    bui::PumpAllMessages();
    EXPECT_EQ(owner_.Count(bui::WM_INITMENUPOPUP), 0) << "not before the hover time";
    clock_->Advance(1);
  });
  At(bui::WM_ENTERMENULOOP, 1, [&] {
    // A submenu opened by the mouse has no hot item, unlike one opened by the keys, where item 0
    // is hot.
    EXPECT_EQ(CGradientMenu::Innermost()->ToolBar()->HotItem(), -1) << "opened by the mouse";
    EXPECT_EQ(CGradientMenu::Innermost()->ParentMenu(), &gm_);
    Keys({bui::VK_ESCAPE});
  });
  ASSERT_TRUE(Track());
  bui::PumpAllMessages();
  EXPECT_EQ(owner_.Count(bui::WM_INITMENUPOPUP), 1);
  EXPECT_EQ(owner_.Count(bui::WM_EXITMENULOOP), 2);
  EXPECT_TRUE(owner_.Commands().empty());
}

// Rows of an asked height, in the popup and in its submenu: each item row is that high, the
// separator keeps its own, and the popup is as high as its rows plus the 6-pixel frame.
TEST_F(CGradientMenuTest, RowsTakeTheAskedItemHeightInSubmenusToo) {
  constexpr int kRow = 24;
  gm_.m_nItemHeight = kRow;
  constexpr int kTopItems = 8, kSeparators = 1, kSubItems = 2;
  // items excludes separators; the top menu's separator sits at index 3 and is measured rather
  // than fixed. The submenu should be 2*24+6=54 pixels high.
  auto check = [&](int items, int separators) {
    CGradientMenu* m = CGradientMenu::Innermost();
    MenuToolBar* bar = m->ToolBar();
    ASSERT_EQ(bar->ItemCount(), items + separators);
    int separator_height = 0;
    for (int i = 0; i < bar->ItemCount(); ++i) {
      const RECT r = bar->ItemRect(i);
      if (i == 3 && separators > 0) {
        separator_height = r.bottom - r.top;
        continue;
      }
      EXPECT_EQ(r.bottom - r.top, kRow) << "item " << i;
    }
    RECT wr;
    bui::GetWindowRect(m->m_hWnd, &wr);
    EXPECT_EQ(wr.bottom - wr.top, items * kRow + separator_height + 6);
  };
  At(bui::WM_ENTERMENULOOP, 0, [&] {
    check(kTopItems - kSeparators, kSeparators);
    Keys({bui::VK_DOWN, bui::VK_DOWN, bui::VK_DOWN, bui::VK_RIGHT});
  });
  At(bui::WM_ENTERMENULOOP, 1, [&] {
    check(kSubItems, 0);
    Keys({bui::VK_ESCAPE});
  });
  // No command is expected, so Track's return and the two exits are enough, without a pump.
  ASSERT_TRUE(Track());
  EXPECT_EQ(owner_.Count(bui::WM_EXITMENULOOP), 2);
}

TEST_F(CGradientMenuTest, SideBarBandsAndTitleStayInTheBar) {
  gm_.m_strTitle = L"Beamora Sender";
  gm_.m_clrTitle = bui::RGB(250, 20, 240);  // no system colour and no band has it
  At(bui::WM_ENTERMENULOOP, 0, [&] {
    bui::PumpAllMessages();
    CGradientMenu* m = CGradientMenu::Innermost();
    RECT wr;
    bui::GetWindowRect(m->m_hWnd, &wr);
    const int h = wr.bottom - wr.top;
    // At least one row per band: a popup under 256 pixels high gets bands one row tall.
    const int band = std::max(1, h / 128);
    auto surface = bui::GetWindowSurface(m->m_hWnd);
    surface->Flush();
    // Column 23 is past the title; rows at the bottom, middle and top of the bar.
    for (int row : {h - 1, h / 2, 0}) {
      // This is the band number counted up from the bottom, rounded up. For example, the bottom
      // row h-1 with band 1 gives k 1.
      const int k = (h - row + band - 1) / band;
      const bui::COLORREF c = GradientBandColor(k, band, h, gm_.m_clrTop, gm_.m_clrBottom);
      EXPECT_EQ(surface->PixelArgb(23, row) & 0xFFFFFF, bui::ArgbFromColorRef(c) & 0xFFFFFF)
          << "row " << row;
    }
    int title_in = 0, title_out = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < wr.right - wr.left; ++x)
        if ((surface->PixelArgb(x, y) & 0xFFFFFF) == 0xFA14F0) (x < 24 ? title_in : title_out)++;
    // The submenu arrow of "Settings": a filled triangle in the text colour at the place the
    // check-box metric gives, menu colour just left of it.
    {
      const RECT r = m->ToolBar()->ItemRect(kSettingsIndex);
      const int mc = bui::GetSystemMetrics(bui::SM_CXMENUCHECK);
      // With a check metric of 16, for example, L is the item's right edge minus 12, x1 is L+4, y1
      // is T+4, and d is ((T+12)-(T+4))/2=4. The arrow's middle row is then 4 rows below its top
      // corner.
      const int L = r.right - 3 * mc / 4, T = r.top + ((r.bottom - r.top) - mc) / 2;
      const int x1 = L + 3 * mc / 10, y1 = T + 3 * mc / 10;
      const int d = ((T + mc - 3 * mc / 10) - y1) / 2;
      const int sx = x1 + m->SideBarWidth();
      EXPECT_EQ(surface->PixelArgb(sx + 1, y1 + d) & 0xFFFFFF, 0u) << "inside the arrow";
      EXPECT_EQ(surface->PixelArgb(sx, y1) & 0xFFFFFF, 0u) << "its top corner";
      EXPECT_EQ(surface->PixelArgb(sx - 2, y1 + d) & 0xFFFFFF, 0xF0F0F0u) << "left of it";
    }
    EXPECT_GT(title_in, 10) << "the title is drawn in the bar";
    // No title pixel may be drawn outside the bar.
    EXPECT_EQ(title_out, 0);
    Keys({bui::VK_ESCAPE});
  });
  ASSERT_TRUE(Track());
}

TEST_F(CGradientMenuTest, AnActivationLostToAnotherWindowClosesTheChainOfLayeredPopups) {
  gm_.m_dwLayeredStyle = CGradientMenu::kLayered;
  auto layered = [] {
    HWND popup = CGradientMenu::Innermost()->m_hWnd;
    return (bui::GetWindowLongPtr(popup, bui::GWL_EXSTYLE) & bui::WS_EX_LAYERED) != 0;
  };
  At(bui::WM_ENTERMENULOOP, 0, [&] {
    EXPECT_TRUE(layered());
    Keys({bui::VK_DOWN, bui::VK_DOWN, bui::VK_DOWN, bui::VK_RIGHT});
  });
  At(bui::WM_ENTERMENULOOP, 1, [&] {
    EXPECT_TRUE(layered()) << "a submenu takes its parent's layered style";
    // Losing activation in the submenu must close both popups, so there are two exits and no
    // command.
    bui::SendMessage(CGradientMenu::Innermost()->m_hWnd, bui::WM_ACTIVATE, bui::WA_INACTIVE, 0);
  });
  ASSERT_TRUE(Track());
  EXPECT_EQ(owner_.Count(bui::WM_EXITMENULOOP), 2);
  EXPECT_TRUE(owner_.Commands().empty());

  // Without the layered style the popup is plain.
  gm_.m_dwLayeredStyle = 0;
  owner_.heard.clear();
  // With the style cleared, the same menu object must open a plain popup.
  At(bui::WM_ENTERMENULOOP, 0, [&] {
    EXPECT_FALSE(layered());
    Keys({bui::VK_ESCAPE});
  });
  ASSERT_TRUE(Track());
}

TEST_F(CGradientMenuTest, TrackingFailsForAnOwnerThatIsNoWindow) {
  // A null owner fails before any message is sent, so heard stays empty.
  EXPECT_FALSE(gm_.TrackPopup(nullptr, 10, 10, nullptr));
  EXPECT_TRUE(owner_.heard.empty());
}

TEST_F(CGradientMenuTest, TheTipWindowParksWhileTheMenuRunsAndPollsAfter) {
  CTipWnd tip;
  ASSERT_TRUE(tip.Create(owner_.m_hWnd));
  tip.AddTip(owner_.m_hWnd, RECT{}, L"Owner");
  screen_.MoveMouse(300, 300);
  At(bui::WM_ENTERMENULOOP, 0, [&] {
    EXPECT_TRUE(CTipWnd::IsMenuOpen());
    // One poll period while the menu is open moves the tip to the park point with zero width,
    // instead of showing it.
    clock_->Advance(CTipWnd::kPollMs);
    bui::PumpAllMessages();
    RECT r;
    bui::GetWindowRect(tip.m_hWnd, &r);
    EXPECT_EQ(r.left, CTipWnd::kParkX);
    EXPECT_EQ(r.top, CTipWnd::kParkY);
    EXPECT_EQ(r.right - r.left, 0);
    Keys({bui::VK_ESCAPE});
  });
  {
    // The scope sets the flag that CTipWnd::IsMenuOpen reads for as long as it lives, around the
    // whole tracked menu.
    CGradientMenu::MenuOpenScope open;
    ASSERT_TRUE(Track());
  }
  EXPECT_FALSE(CTipWnd::IsMenuOpen());
  // Back to polling: the owner's tip shows near the cursor.
  screen_.MoveMouse(310, 310);
  // Ten poll periods give the tip time to show again for the owner's area once polling resumes.
  for (int i = 0; i < 10; ++i) {
    clock_->Advance(CTipWnd::kPollMs);
    bui::PumpAllMessages();
  }
  RECT r;
  bui::GetWindowRect(tip.m_hWnd, &r);
  EXPECT_TRUE(bui::IsWindowVisible(tip.m_hWnd));
  // The tip is shown 14 pixels right of the cursor's x.
  EXPECT_EQ(r.left, 310 + 14);
  // The scope clears the flag on an early way out too.
  try {
    // The scope's destructor clears the flag during stack unwinding, so the throw must leave it
    // false.
    CGradientMenu::MenuOpenScope open;
    throw std::runtime_error("early");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(CTipWnd::IsMenuOpen());
  tip.DestroyWindow();
}

}  // namespace
}  // namespace beamora::sender::ui::test
