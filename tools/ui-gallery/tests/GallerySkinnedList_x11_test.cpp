// The gallery's skinned list on a real X server of the test's own, driven by xdotool: the
// scrollbar's thumb dragged a row at a time, its buttons and track, a row's own button, and a
// screenshot to look at.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "CKVLoginItem.h"
#include "ChildProgram.h"
#include "GallerySkinnedList.h"
#include "TestEnv.h"
#include "X11BackendFixture.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/ModalLoop.h"
#include "beamora/ui/Surface.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace beamora::gallery {
namespace {

using namespace beamora::ui;
using test::XvfbServer;
namespace sui = beamora::sender::ui;

constexpr auto kWait = std::chrono::seconds(10);
constexpr int kX = kSkinnedListOrigin.x, kY = kSkinnedListOrigin.y;

void Pump() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (WalkPreTranslateTree(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

bool PumpUntil(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class GallerySkinnedListX11Test : public beamora::test::X11BackendFixture {
 protected:
  void SetUp() override {
    X11BackendFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    window_ = std::make_unique<SkinnedListWindow>();
    ASSERT_TRUE(window_->Open(kX, kY));
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(window_->Window()); }));
    Settle();
  }
  void TearDown() override {
    window_.reset();
    X11BackendFixture::TearDown();
  }
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      Pump();
      backend_->Flush();
    }
  }
  void Xdotool(const std::string& command) {
    std::vector<std::string> argv{"xdotool"};
    std::istringstream words(command);
    for (std::string word; words >> word;) argv.push_back(word);
    int status = 0;
    const std::string out = test::RunProgram(argv, &status);
    EXPECT_EQ(status, 0) << command << ": " << out;
  }
  // A screen point of the bar's client point.
  std::string BarPoint(int y) const {
    return std::to_string(kX + SkinnedListWindow::kBarRect.left + 8) + " " +
           std::to_string(kY + SkinnedListWindow::kBarRect.top + y);
  }
  int First() { return window_->List().m_nFirstVisible; }
  // The whole window as it is on the screen.
  std::shared_ptr<ui::Surface> Shot() {
    Settle();
    return Grab(kX, kY, SkinnedListWindow::kWidth, SkinnedListWindow::kHeight);
  }

  std::unique_ptr<SkinnedListWindow> window_;
};

TEST_F(GallerySkinnedListX11Test, DraggingTheThumbScrollsARowPerStep) {
  sui::CKVScrollbar& bar = window_->Bar();
  ASSERT_EQ(bar.m_bVisible, 1);
  // 12 rows on a 120-pixel bar: 7.5 pixels of track per row, a thumb of 6 rows: 15 to 60.
  ASSERT_EQ(bar.m_rcThumb.top, 15);
  ASSERT_EQ(bar.m_rcThumb.bottom, 60);
  const auto before = Shot();
  ASSERT_TRUE(before);
  int y = 30;
  Xdotool("mousemove " + BarPoint(y) + " mousedown 1");
  ASSERT_TRUE(PumpUntil([&] { return GetCapture() == bar.m_hWnd; }));
  // Each step of 8 pixels is one row; a step of 3 is none, the thumb follows the mouse.
  for (int row = 1; row <= 4; ++row) {
    y += 8;
    Xdotool("mousemove " + BarPoint(y));
    ASSERT_TRUE(PumpUntil([&] { return First() == row; })) << "row " << row << ": " << First();
  }
  y += 3;
  Xdotool("mousemove " + BarPoint(y));
  ASSERT_TRUE(PumpUntil([&] { return bar.m_rcThumb.top == 15 + 30 + 3; })) << bar.m_rcThumb.top;
  EXPECT_EQ(First(), 4);
  Xdotool("mouseup 1");
  ASSERT_TRUE(PumpUntil([&] { return GetCapture() == nullptr; }));
  EXPECT_EQ(window_->scrolls, 4);
  EXPECT_EQ(window_->List().Row(4)->m_bVisible, 1);
  EXPECT_EQ(window_->List().Row(3)->m_bVisible, 0);

  const auto after = Shot();
  ASSERT_TRUE(after);
  const auto path = test::BinaryDir() / "tools" / "ui-gallery" / "gallery-skinned-list-x11.png";
  EXPECT_TRUE(after->WritePng(path.string())) << path;
  // The first row on the screen changed from receiver 1 to receiver 5: its pixels differ.
  int changed = 0;
  for (int x = 15; x < 230; ++x)
    for (int yy = 14; yy < 30; ++yy)
      changed += (before->PixelArgb(x, yy) & 0xFFFFFF) != (after->PixelArgb(x, yy) & 0xFFFFFF);
  EXPECT_GT(changed, 20) << "the shown rows did not change on the screen";
}

TEST_F(GallerySkinnedListX11Test, ButtonsTrackAndRowButtonsAnswerClicks) {
  const int bar_h = SkinnedListWindow::kBarRect.bottom - SkinnedListWindow::kBarRect.top;
  // The down button, then the track below the thumb, then the up button.
  Xdotool("mousemove " + BarPoint(bar_h - 6) + " click 1");
  ASSERT_TRUE(PumpUntil([&] { return First() == 1; })) << First();
  Xdotool("mousemove " + BarPoint(bar_h - 20) + " click 1");
  ASSERT_TRUE(PumpUntil([&] { return First() == 2; })) << First();
  Xdotool("mousemove " + BarPoint(5) + " click 1");
  ASSERT_TRUE(PumpUntil([&] { return First() == 1; })) << First();
  Settle();

  // The connect button of the third shown row (row 3) selects that row.
  const RECT b = SkinnedListWindow::kConnectRect;
  const int x = kX + SkinnedListWindow::kListRect.left + b.left + 20;
  const int y = kY + SkinnedListWindow::kListRect.top + 2 * 20 + b.top + 8;
  const int clicks = window_->clicks;
  Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  ASSERT_TRUE(PumpUntil([&] { return window_->clicks > clicks; }));
  EXPECT_EQ(window_->List().m_nSelected, 3);
  EXPECT_EQ(window_->List().Row(3)->m_nImageId, sui::kRowSelectedImage);
}

}  // namespace
}  // namespace beamora::gallery
