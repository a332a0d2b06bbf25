// The gradient popup menu on a real X server of the test's own, driven by xdotool from a helper
// thread while the menu's loop runs: it opens left of and above a pointer near the screen's
// corner, keys reach it without a click to focus it, and a click outside closes it. The
// screenshot goes to build/sender/ui/gradient-menu.png.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CGradientMenu.h"
#include "ChildProgram.h"
#include "TestEnv.h"
#include "X11BackendFixture.h"
#include "XServer.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Dialog.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/ModalLoop.h"
#include "beamora/ui/Surface.h"
#include "beamora/ui/Window.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace beamora::sender::ui {
namespace {

namespace bui = beamora::ui;
using bui::LPARAM;
using bui::LRESULT;
using bui::UINT;
using bui::WPARAM;

class Owner : public bui::CWnd {
 public:
  std::vector<UINT> heard;
  std::vector<WPARAM> commands;
  std::function<void()> on_enter;
  // Runs when kRunPosted arrives (posted from another thread while the menu is tracked).
  static constexpr UINT kRunPosted = bui::WM_USER + 7;
  std::function<void()> on_posted;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == bui::WM_ENTERMENULOOP || message == bui::WM_EXITMENULOOP ||
        message == bui::WM_INITMENU || message == bui::WM_COMMAND)
      heard.push_back(message);
    if (message == bui::WM_COMMAND) commands.push_back(wParam);
    if (message == kRunPosted && on_posted) {
      auto f = std::move(on_posted);
      on_posted = nullptr;
      f();
      return 0;
    }
    if (message == bui::WM_ENTERMENULOOP && on_enter) {
      auto f = std::move(on_enter);
      on_enter = nullptr;
      f();
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

void PumpAsTheProgram() {
  bui::MSG msg;
  while (bui::PeekMessage(&msg, nullptr, 0, 0, bui::PM_REMOVE)) {
    if (bui::WalkPreTranslateTree(&msg)) continue;
    bui::TranslateMessage(&msg);
    bui::DispatchMessage(&msg);
  }
}

class CGradientMenuX11Test : public beamora::test::X11BackendFixture {
 protected:
  void SetUp() override {
    X11BackendFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    bui::InitCommonControls();
    ASSERT_TRUE(owner_.CreateEx(0, nullptr, L"owner", bui::WS_POPUP | bui::WS_VISIBLE,
                                bui::RECT{100, 100, 500, 400}, nullptr, 0));
    sub_ = bui::CreatePopupMenu();
    bui::AppendMenu(sub_, bui::MF_STRING, 201, L"&Alpha");
    bui::AppendMenu(sub_, bui::MF_STRING, 202, L"&Beta");
    menu_ = bui::CreatePopupMenu();
    bui::AppendMenu(menu_, bui::MF_STRING, 101, L"&Open");
    bui::AppendMenu(menu_, bui::MF_STRING, 102, L"&Print");
    bui::AppendMenu(menu_, bui::MF_POPUP, reinterpret_cast<bui::UINT_PTR>(sub_), L"Se&ttings");
    bui::AppendMenu(menu_, bui::MF_SEPARATOR, 0, L"");
    bui::AppendMenu(menu_, bui::MF_STRING | bui::MF_GRAYED, 104, L"&Greyed");
    bui::AppendMenu(menu_, bui::MF_STRING, 105, L"E&xit");
    menu_obj_.Attach(menu_);
    menu_obj_.m_strTitle = L"Beamora";
    menu_obj_.m_clrTop = bui::RGB(60, 110, 220);
    menu_obj_.m_clrBottom = bui::RGB(0, 10, 60);
    menu_obj_.m_clrTitle = bui::RGB(255, 255, 255);
    Settle();
  }
  void TearDown() override {
    if (helper_.joinable()) helper_.join();
    menu_obj_.Detach();
    if (menu_) bui::DestroyMenu(menu_);
    owner_.DestroyWindow();
    X11BackendFixture::TearDown();
  }
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      PumpAsTheProgram();
      backend_->Flush();
    }
    XSync(dpy_, False);
  }
  static std::string Sh(const std::string& command) {
    std::vector<std::string> argv;
    std::istringstream words(command);
    for (std::string word; words >> word;) argv.push_back(word);
    int status = 0;
    std::string out = beamora::test::RunProgram(argv, &status);
    EXPECT_EQ(status, 0) << command << ": " << out;
    return out;
  }
  // Runs the xdotool steps on a helper thread once the popup is on the screen and grabbing.
  void WhenOpen(std::function<void()> steps) {
    owner_.on_enter = [this, steps = std::move(steps)] {
      popup_ = CGradientMenu::Innermost()->m_hWnd;
      bui::GetWindowRect(popup_, &popup_rect_);
      helper_ = std::thread([this, steps] {
        backend_->Flush();
        steps();
      });
    };
  }
  void Screenshot(const bui::RECT& r, const std::string& name) {
    const auto shot = Grab(r.left, r.top, r.right - r.left, r.bottom - r.top);
    ASSERT_TRUE(shot);
    shot->WritePng((beamora::test::BinaryDir() / "sender" / "ui" / name).string());
  }

  Owner owner_;
  bui::HMENU menu_ = nullptr, sub_ = nullptr;
  CGradientMenu menu_obj_{24, 0};
  std::thread helper_;
  bui::HWND popup_ = nullptr;
  bui::RECT popup_rect_{};
};

TEST_F(CGradientMenuX11Test, OpensLeftOfAndAboveThePointerNearTheCornerAndTakesKeys) {
  const int px = 1270, py = 1015;  // near the bottom-right corner of 1280 x 1024
  Sh("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py));
  WhenOpen([&] {
    Sh("xdotool key Down");
    Sh("xdotool key Down");
    Sh("xdotool key Return");
  });
  ASSERT_TRUE(menu_obj_.TrackPopup(owner_.m_hWnd, px, py, nullptr));
  helper_.join();
  PumpAsTheProgram();
  EXPECT_LE(popup_rect_.right, px);
  EXPECT_LE(popup_rect_.bottom, py);
  EXPECT_GT(popup_rect_.left, px - 400);
  EXPECT_EQ(owner_.commands, std::vector<WPARAM>{102});
}

TEST_F(CGradientMenuX11Test, AClickOutsideClosesTheChainAndAScreenshotShowsIt) {
  WhenOpen([&] { Sh("xdotool key Down Down Down Right"); });
  bool shot = false;
  // The submenu's own entry: take the screenshot, then click far outside.
  auto first = std::move(owner_.on_enter);
  owner_.on_enter = [&, first] {
    first();
    owner_.on_enter = [&] {
      helper_.join();
      // Both popups painted and on the screen, then the picture.
      for (int i = 0; i < 3; ++i) {
        bui::PumpAllMessages();
        backend_->Flush();
      }
      XSync(dpy_, False);
      bui::RECT sub_rect;
      bui::GetWindowRect(CGradientMenu::Innermost()->m_hWnd, &sub_rect);
      const bui::RECT both{std::min(popup_rect_.left, sub_rect.left) - 10,
                           std::min(popup_rect_.top, sub_rect.top) - 10,
                           std::max(popup_rect_.right, sub_rect.right) + 10,
                           std::max(popup_rect_.bottom, sub_rect.bottom) + 10};
      Screenshot(both, "gradient-menu.png");
      shot = true;
      helper_ = std::thread([&] { Sh("xdotool mousemove 1200 50 click 1"); });
    };
  };
  ASSERT_TRUE(menu_obj_.TrackPopup(owner_.m_hWnd, 300, 200, nullptr));
  helper_.join();
  PumpAsTheProgram();
  EXPECT_TRUE(shot);
  EXPECT_TRUE(owner_.commands.empty());
  int exits = 0;
  for (UINT m : owner_.heard) exits += m == bui::WM_EXITMENULOOP;
  EXPECT_EQ(exits, 2) << "the submenu and the menu closed";
}

// A message box that opens while the menu and its submenu are tracked (from a message their
// loop dispatches, as a lost receiver's message does) ends the menu first: the popups go with
// their grab, and a click on the box's OK ends it.
TEST_F(CGradientMenuX11Test, AMessageBoxOpeningWhileTheMenuIsTrackedEndsItAndTakesTheClick) {
  std::atomic<bool> boxEnded{false};
  int answer = 0;
  owner_.on_posted = [&] {
    answer = bui::MessageBox(owner_.m_hWnd, L"The receiver is gone.", L"Lost", bui::MB_OK);
    boxEnded = true;
  };
  WhenOpen([&] { Sh("xdotool key Down Down Down Right"); });
  auto first = std::move(owner_.on_enter);
  owner_.on_enter = [&, first] {
    first();
    // The submenu is open: the box comes now, and the user clicks its OK.
    owner_.on_enter = [&] {
      helper_.join();
      helper_ = std::thread([&] {
        bui::PostMessage(owner_.m_hWnd, Owner::kRunPosted, 0, 0);
        Sh("xdotool search --sync --onlyvisible --name ^Lost$");
        // The box is centred on the 1280 x 1024 screen (340 x 150); OK is its right button.
        Sh("xdotool mousemove 754 559 click 1");
        if (beamora::test::WaitFor([&] { return boxEnded.load(); }, 10000)) return;
        ADD_FAILURE() << "the click on OK did not reach the box";
        // Only leaving the menu by the keys lets the box be clicked then.
        Sh("xdotool key Escape Escape");
        Sh("xdotool mousemove 754 559 click 1");
      });
    };
  };
  ASSERT_TRUE(menu_obj_.TrackPopup(owner_.m_hWnd, 300, 200, nullptr));
  helper_.join();
  PumpAsTheProgram();
  EXPECT_TRUE(boxEnded);
  EXPECT_EQ(answer, bui::IDOK);
  EXPECT_TRUE(owner_.commands.empty()) << "the menu ended without a choice";
  EXPECT_EQ(CGradientMenu::Innermost(), nullptr);
}

}  // namespace
}  // namespace beamora::sender::ui
