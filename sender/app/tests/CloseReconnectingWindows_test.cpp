// The close of the "Auto Reconnecting" windows: each is sent WM_CLOSE, and the passes go on until
// none is left and ten have run.
#include <gtest/gtest.h>

#include <chrono>

#include "MainDlg.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/Wnd.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;

class Reconnecting : public bui::CWnd {
 public:
  Reconnecting() {
    EXPECT_TRUE(CreateEx(0, nullptr, L"Auto Reconnecting", 0, bui::RECT{0, 0, 50, 20}, nullptr, 0));
  }
  int closes = 0;

 protected:
  void OnClose() override {
    ++closes;
    DestroyWindow();
  }
};

TEST(CloseReconnectingWindowsTest, EveryOneClosesAndTenPassesRun) {
  Reconnecting first, second;
  const auto begin = std::chrono::steady_clock::now();
  CloseReconnectingWindows();
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(first.closes, 1);
  EXPECT_EQ(second.closes, 1);
  EXPECT_EQ(bui::FindWindow(L"", L"Auto Reconnecting"), nullptr);
  EXPECT_GE(took, std::chrono::milliseconds(10 * 200));
}

}  // namespace
}  // namespace beamora::sender
