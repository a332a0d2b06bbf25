// Typing into an edit control through the X11 backend as a user (and xdotool) does: the
// keyboard layout and the input method make the characters, on a private Xvfb per test.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ChildProgram.h"
#include "LibrarySuppressions.h"
#include "UiTestSupport.h"
#include "XvfbServer.h"
#include "beamora/base/Text.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/Window.h"

namespace beamora::ui {
namespace {

using beamora::test::InUtf8Locale;
using beamora::test::RunProgram;

bool PumpUntil(const std::function<bool()>& cond,
               std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    PumpAllMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class TextInputTest : public ::testing::Test {
 protected:
  // An Xvfb with the given keyboard layout and a window holding a focused edit.
  // False when Xvfb cannot start (the test skips) or, as a failure, when the window gets no focus.
  bool Start(const std::string& layout) {
    // The old server goes first: each one hands DISPLAY back to what it found.
    xvfb_.reset();
    xvfb_ = std::make_unique<beamora::test::XvfbServer>("640x480x24");
    if (!xvfb_->ok()) return false;
    int status = -1;
    RunProgram({"setxkbmap", "-display", xvfb_->display(), layout}, &status);
    EXPECT_EQ(status, 0) << "setxkbmap " << layout;
    backend_ = X11Backend::Open(xvfb_->display().c_str());
    EXPECT_TRUE(backend_);
    if (!backend_) return false;
    SetWindowBackend(backend_.get());
    InitCommonControls();
    window_ = std::make_unique<test::TestWindow>(L"typing", L"UiTestWindow", WS_POPUP,
                                                 RECT{50, 50, 450, 150});
    edit_ = CreateWindowEx(0, WC_EDIT, L"", WS_CHILD | WS_VISIBLE, 10, 10, 380, 30, window_->hwnd,
                           1, nullptr);
    ShowWindow(window_->hwnd, SW_SHOW);
    SetForegroundWindow(window_->hwnd);
    SetFocus(edit_);
    // Keys go to the X window with the input focus: wait until it is ours.
    const std::string id = std::to_string(backend_->XWindowOf(window_->hwnd));
    const bool focused = PumpUntil([&] {
      backend_->Flush();
      return RunProgram({"xdotool", "getwindowfocus"}).find(id) != std::string::npos;
    });
    EXPECT_TRUE(focused) << "the window never got the keyboard focus";
    return focused;
  }
  void TearDown() override {
    window_.reset();
    if (backend_) {
      SetWindowBackend(nullptr);
      backend_.reset();
    }
  }
  std::wstring Text() { return GetWindowText(edit_); }
  // Pumps until the edit holds want (or times out) and returns what it holds.
  std::wstring WaitText(const std::wstring& want) {
    PumpUntil([&] { return Text() == want; });
    return Text();
  }

  std::unique_ptr<beamora::test::XvfbServer> xvfb_;
  std::unique_ptr<X11Backend> backend_;
  std::unique_ptr<test::TestWindow> window_;
  HWND edit_ = nullptr;
};

TEST_F(TextInputTest, XdotoolTypeReadsBackExactlyOnUsAndGermanLayouts) {
  const std::string typed = "Ab1!/=@\xc3\xa9 \xc3\x9f";
  for (const char* layout : {"us", "de"}) {
    SCOPED_TRACE(layout);
    if (!Start(layout)) GTEST_SKIP() << xvfb_->error();
    int status = -1;
    RunProgram(InUtf8Locale({"xdotool", "type", "--delay", "120", typed}), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(base::WideToUtf8(WaitText(base::Utf8ToWide(typed))), typed);
    TearDown();
  }
}

TEST_F(TextInputTest, KeysCarryVirtualKeysAndTheLayoutsCharacters) {
  if (!Start("de")) GTEST_SKIP() << xvfb_->error();
  // The edit's parent sees nothing of the keys; a subclass of the edit logs them instead.
  static std::vector<MSG> seen;
  static WNDPROC edit_proc = nullptr;
  seen.clear();
  edit_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(
      edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_KEYDOWN || m == WM_KEYUP || m == WM_CHAR || m == WM_SYSKEYDOWN)
          seen.push_back(MSG{h, m, w, l, 0, {}});
        return CallWindowProc(edit_proc, h, m, w, l);
      })));
  // On a German keyboard: z and y swap places, the key right of 0 is sharp s (named by its
  // place, as every punctuation key), F5 names its key, Delete types nothing, Shift+7 is '/'.
  RunProgram({"xdotool", "key", "--delay", "20", "z", "ssharp", "F5", "Delete", "shift+7"});
  PumpUntil([&] { return seen.size() >= 12; });
  struct Want {
    UINT vk;
    wchar_t ch;  // 0: no WM_CHAR follows the key
  };
  const Want want[] = {
      {'Z', L'z'}, {VK_OEM_MINUS, L'\u00df'}, {VK_F1 + 4, 0}, {VK_DELETE, 0}, {'7', L'/'}};
  size_t i = 0;
  for (const Want& w : want) {
    while (i < seen.size() && (seen[i].message != WM_KEYDOWN || seen[i].wParam == VK_SHIFT)) ++i;
    ASSERT_LT(i, seen.size()) << "key 0x" << std::hex << w.vk << " missing";
    EXPECT_EQ(seen[i].wParam, w.vk);
    const bool has_char = i + 1 < seen.size() && seen[i + 1].message == WM_CHAR;
    if (w.ch) {
      ASSERT_TRUE(has_char) << "no character for 0x" << std::hex << w.vk;
      EXPECT_EQ(seen[i + 1].wParam, static_cast<WPARAM>(w.ch));
    } else {
      EXPECT_FALSE(has_char) << "a character for 0x" << std::hex << w.vk;
    }
    ++i;
  }
  EXPECT_EQ(Text(), L"z\u00df/");
}

TEST_F(TextInputTest, ADeadKeyAndItsLetterTypeOneCharacter) {
  if (!Start("de")) GTEST_SKIP() << xvfb_->error();
  // The German key right of sharp s is a dead acute accent; a and e after it are accented.
  RunProgram({"xdotool", "key", "--delay", "30", "dead_acute", "e", "dead_acute", "a", "x"});
  EXPECT_EQ(base::WideToUtf8(WaitText(L"\u00e9\u00e1x")), "\xc3\xa9\xc3\xa1x");
}

TEST_F(TextInputTest, FiltersLimitsAndPasswordModeHoldForTypedText) {
  if (!Start("us")) GTEST_SKIP() << xvfb_->error();
  SendMessage(edit_, EM_LIMITTEXT, 6, 0);
  SendMessage(edit_, EM_SETPASSWORDCHAR, L'*', 0);
  SetEditCharFilter(edit_, [](wchar_t ch) { return ch != L'!'; });
  RunProgram(InUtf8Locale({"xdotool", "type", "--delay", "120", "k\xc3\xa9y!12345"}));
  // '!' is refused by the filter, the rest stops at six characters.
  EXPECT_EQ(base::WideToUtf8(WaitText(L"k\u00e9y123")), "k\xc3\xa9y123");
  // A password never leaves the control.
  SendMessage(edit_, EM_SETSEL, 0, -1);
  SendMessage(edit_, WM_COPY, 0, 0);
  EXPECT_NE(GetClipboardText(), L"k\u00e9y123");
}

}  // namespace
}  // namespace beamora::ui
