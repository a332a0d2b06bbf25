#pragma once
// What the toolkit's headless tests share: a headless screen on the fake clock, the test skin
// (frame k of every strip in its own colour), a recording owner window, and probes of its back
// buffer.

#include <gtest/gtest.h>

#include <memory>

#include "CKVin.h"
#include "RecordingSkinOwner.h"
#include "SkinManifest.h"
#include "Watchdog.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/HeadlessScreen.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender::ui::test {

namespace bui = beamora::ui;

// The test skin's colour of frame k, as the back buffer reads it (0xRRGGBB).
inline uint32_t FrameColour(int k) { return bui::skin::TestFrameColor(k); }

class SkinTest : public ::testing::Test {
 protected:
  SkinTest() = default;
  // A long run (a leak test's thousand rounds) sets its own limit.
  explicit SkinTest(std::chrono::seconds watchdog_limit) : watchdog_limit_(watchdog_limit) {}
  static constexpr int kOwnerX = 100, kOwnerY = 100, kOwnerW = 420, kOwnerH = 240;
  static constexpr bui::COLORREF kBackground = 0x00302020;
  static constexpr uint32_t kBackgroundRgb = 0x202030;

  void SetUp() override {
    bui::SetWindowBackend(&screen_);
    bui::InitCommonControls();
    bui::skin::RegisterDefaultSkin();
    bui::skin::RegisterTestSkin();
    ASSERT_TRUE(owner_.Open(kOwnerX, kOwnerY, kOwnerW, kOwnerH, true, kBackground));
    bui::SetForegroundWindow(owner_.m_hWnd);
    Pump();
  }
  void TearDown() override {
    bui::ReleaseCapture();
    screen_.MoveMouse(-100, -100);
    Pump();
    owner_.DestroyWindow();
    bui::SetWindowBackend(nullptr);
  }
  static void Pump() {
    bui::MSG msg;
    while (bui::PeekMessage(&msg, nullptr, 0, 0, bui::PM_REMOVE)) {
      bui::TranslateMessage(&msg);
      bui::DispatchMessage(&msg);
    }
  }
  // Places a control directly on the owner and creates it from PNG (or BITMAP) resource id.
  template <typename T>
  std::unique_ptr<T> Make(const char* name, uint32_t id, const bui::RECT& rect, int image,
                          int frames, int strip_w, int strip_h, bool png = true,
                          const wchar_t* owner_class = kMainDlgClass) {
    auto c = std::make_unique<T>();
    c->m_strName = base::Utf8ToWide(name);
    c->m_nID = id;
    c->m_rect = rect;
    c->m_nLayoutFrames = frames;
    c->m_bVisible = 1;
    c->m_bTopLevel = 1;
    c->m_png.m_nStripWidth = strip_w;
    c->m_png.m_nStripHeight = strip_h;
    c->SetOwner(&owner_, owner_class);
    EXPECT_TRUE(png ? c->CreateWithPng(image) : c->CreateWithBitmap(image));
    return c;
  }
  // The back buffer's colour at an owner client point (0xRRGGBB).
  uint32_t Back(int x, int y) { return owner_.BackSurface()->PixelArgb(x, y) & 0xFFFFFF; }
  void ClearBack() {
    bui::FillSolidRect(owner_.BackBuffer(), bui::RECT{0, 0, kOwnerW, kOwnerH}, kBackground);
  }
  // Mouse input at owner client coordinates.
  void MoveTo(int x, int y) {
    screen_.MoveMouse(kOwnerX + x, kOwnerY + y);
    Pump();
  }
  void Down(int x, int y) {
    screen_.Press(kOwnerX + x, kOwnerY + y);
    Pump();
  }
  void Up(int x, int y) {
    screen_.Release(kOwnerX + x, kOwnerY + y);
    Pump();
  }
  // Lets the hover time pass.
  void Rest(uint32_t ms = 5) {
    clock_->Advance(ms);
    Pump();
  }

  std::chrono::seconds watchdog_limit_{60};
  base::ScopedFakeClock clock_;
  bui::HeadlessScreen screen_{800, 600};
  RecordingSkinOwner owner_;
  beamora::test::Watchdog watchdog_{watchdog_limit_, "skinned controls test"};
};

}  // namespace beamora::sender::ui::test
