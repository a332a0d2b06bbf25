// The bar's shape across a minimise under a window manager: the start-up timer that comes while
// the bar is minimised only marks the shape stale, and the restore applies it; a restore without
// the mark leaves the shape as it was. The shape is read off the X server.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "MainBarX11Fixture.h"
#include "MainDlg.h"
#include "ProbedMainDlg.h"
#include "TestEnv.h"
#include "XServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;

constexpr bui::UINT_PTR kStartupTimer = 164;
// The bar's own shape, and a smaller one a test puts in its place.
const std::string kNormalShape = "238x64+0+0";
const std::string kOtherShape = "100x30+0+0";

class CompactBar : public ProbedMainDlg<CompactBar> {};

class CompactFormX11Test : public ::testing::Test, protected beamora::sender::SenderTestFolders {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_XSERVER(server_, 1024, 768, true);
    backend_ = bui::X11Backend::Open(server_.name().c_str());
    ASSERT_TRUE(backend_);
    bui::SetWindowBackend(backend_.get());
    bui::InitCommonControls();
    bui::skin::RegisterTestSkin();
  }
  void TearDown() override {
    if (backend_) {
      bui::SetWindowBackend(nullptr);
      backend_.reset();
    }
  }
  // Serves the bar's messages until cond holds (10 s at most).
  bool PumpUntil(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      bui::PumpAllMessages();
      backend_->Flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::string Id(bui::HWND hwnd) { return std::to_string(backend_->XWindowOf(hwnd)); }
  std::string WmState(bui::HWND hwnd) {
    return beamora::test::RunProgram({"xprop", "-id", Id(hwnd), "WM_STATE"});
  }
  // The window's shape extents as the X server has them, "WxH+X+Y".
  std::string Shape(bui::HWND hwnd) {
    backend_->Flush();
    const std::string out = beamora::test::RunProgram({"xwininfo", "-shape", "-id", Id(hwnd)});
    const std::string key = "Window shape extents:";
    const size_t at = out.find(key);
    if (at == std::string::npos) return "(none) " + out;
    const size_t start = out.find_first_not_of(' ', at + key.size());
    return out.substr(start, out.find('\n', start) - start);
  }
  bool ShapeBecomes(bui::HWND hwnd, const std::string& shape) {
    return PumpUntil([&] { return Shape(hwnd) == shape; });
  }

  beamora::test::XServer server_;
  std::unique_ptr<bui::X11Backend> backend_;
};

TEST_F(CompactFormX11Test, StartupShapeWaitsForTheRestore) {
  enum class Restore { kNone, kSystemCommand, kWindowManager };
  struct Case {
    const char* name;
    bool minimise;    // minimised by the system command before the start-up timer
    Restore restore;  // how the bar comes back
  };
  const std::vector<Case> cases = {
      {"shown: the timer shapes at once", false, Restore::kNone},
      {"minimised: the restore shapes", true, Restore::kSystemCommand},
      {"minimised: the taskbar's restore shapes", true, Restore::kWindowManager},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactBar bar;
    bool probed = false;
    bar.probe = [&](CompactBar& d) {
      probed = true;
      const bui::HWND h = d.m_hWnd;
      // The timer's tick is the test's to give.
      bui::KillTimer(h, kStartupTimer);
      ASSERT_TRUE(PumpUntil([&] { return WmState(h).find("Normal") != std::string::npos; }))
          << WmState(h);
      bui::SetWindowRgn(h, bui::CreateRectRgn(0, 0, 100, 30), true);
      ASSERT_TRUE(ShapeBecomes(h, kOtherShape)) << Shape(h);
      if (c.minimise) {
        bui::SendMessage(h, bui::WM_SYSCOMMAND, bui::SC_MINIMIZE, 0);
        ASSERT_TRUE(PumpUntil([&] { return WmState(h).find("Iconic") != std::string::npos; }))
            << WmState(h);
      }
      bui::SendMessage(h, bui::WM_TIMER, kStartupTimer, 0);
      if (c.minimise) {
        // Marked only: nothing changes while the bar is away.
        bui::PumpAllMessages();
        EXPECT_EQ(Shape(h), kOtherShape);
      }
      switch (c.restore) {
        case Restore::kNone:
          break;
        case Restore::kSystemCommand:
          bui::SendMessage(h, bui::WM_SYSCOMMAND, bui::SC_RESTORE, 0);
          break;
        case Restore::kWindowManager:
          beamora::test::RunProgram({"xdotool", "windowactivate", Id(h)});
          break;
      }
      ASSERT_TRUE(PumpUntil([&] { return WmState(h).find("Normal") != std::string::npos; }))
          << WmState(h);
      EXPECT_FALSE(bui::IsIconic(h));
      ASSERT_TRUE(ShapeBecomes(h, kNormalShape)) << Shape(h);
      bui::RECT r{};
      bui::GetWindowRect(h, &r);
      EXPECT_EQ(r.right - r.left, 238);
      EXPECT_EQ(r.bottom - r.top, 64);
      // The restore cleared the mark: a second minimise and restore without a tick leaves the
      // shape alone.
      bui::SetWindowRgn(h, bui::CreateRectRgn(0, 0, 100, 30), true);
      bui::SendMessage(h, bui::WM_SYSCOMMAND, bui::SC_MINIMIZE, 0);
      ASSERT_TRUE(PumpUntil([&] { return bui::IsIconic(h); }));
      bui::SendMessage(h, bui::WM_SYSCOMMAND, bui::SC_RESTORE, 0);
      ASSERT_TRUE(PumpUntil([&] { return WmState(h).find("Normal") != std::string::npos; }));
      EXPECT_EQ(Shape(h), kOtherShape);
    };
    bar.DoModal();
    EXPECT_TRUE(probed);
  }
}

}  // namespace
}  // namespace beamora::sender
