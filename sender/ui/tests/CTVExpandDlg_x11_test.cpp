// The screen-expand dialog on an X server of the test's own, moved by xdotool from a helper
// thread while its loop runs: slider clicks and arrow keys and a typed value give the offsets,
// Apply hands them over, and what the opener then does with them (the client's overscan offset,
// a presentation started) reaches the receiver-sim program (on 127.0.0.42) as the frame-buffer
// size it prints. A screenshot in build/sender/ui/expand-dialog.png.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "CTVExpandDlg.h"
#include "ChildProgram.h"
#include "QZSClient.h"
#include "TestEnv.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Surface.h"
#include "beamora/ui/Window.h"
#include "shotrkit/CaptureSource.h"
#include "shotrkit/SyntheticCaptureSource.h"

// The fixture (which brings Xlib) and Xlib last: Xlib's macros would rename what the headers
// above declare.
// clang-format off
#include "DialogX11Fixture.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace beamora::sender::ui {
namespace {

namespace bui = beamora::ui;
using namespace std::chrono_literals;

constexpr bui::UINT kStart = bui::WM_APP + 81;
constexpr bui::UINT_PTR kWatchdogTimer = 4711;
constexpr intptr_t kTimedOut = 98;
constexpr char kAddress[] = "127.0.0.42";
// The receiver's default image frame.
constexpr int kCaptureWidth = 1920, kCaptureHeight = 1080;

class DrivenExpandDlg : public CTVExpandDlg {
 public:
  using CTVExpandDlg::CTVExpandDlg;
  std::function<void(DrivenExpandDlg&)> ready;  // on the dialog's thread
  std::function<void(DrivenExpandDlg&)> drive;  // on the helper thread
  std::thread helper;
  std::wstring horz_text, vert_text;  // the edits when the user applied
  int horz_pos = -1, vert_pos = -1;   // the sliders then

 protected:
  bool OnInitDialog() override {
    const bool r = CTVExpandDlg::OnInitDialog();
    bui::PostMessage(m_hWnd, kStart, 0, 0);
    SetTimer(kWatchdogTimer, 20000);
    return r;
  }
  void OnOK() override {
    horz_text = bui::GetWindowText(Item(1005));
    vert_text = bui::GetWindowText(Item(1004));
    horz_pos = static_cast<int>(bui::SendMessage(Item(181), bui::TBM_GETPOS, 0, 0));
    vert_pos = static_cast<int>(bui::SendMessage(Item(182), bui::TBM_GETPOS, 0, 0));
    CTVExpandDlg::OnOK();
  }
  bui::LRESULT WindowProc(bui::UINT msg, bui::WPARAM w, bui::LPARAM l) override {
    if (msg == kStart) {
      if (ready) ready(*this);
      helper = std::thread([this] { drive(*this); });
      return 0;
    }
    if (msg == bui::WM_TIMER && w == kWatchdogTimer) {
      EndDialog(kTimedOut);
      return 0;
    }
    return CTVExpandDlg::WindowProc(msg, w, l);
  }
};

class ExpandX11Test : public DialogX11Fixture {
 protected:
  void SetUp() override {
    DialogX11Fixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    CaptureScript script;
    script.screen_width = kCaptureWidth;
    script.screen_height = kCaptureHeight;
    SetCaptureSourceFactory([script] { return std::make_unique<SyntheticCaptureSource>(script); });
  }
  void TearDown() override {
    SetCaptureSourceFactory(nullptr);
    DialogX11Fixture::TearDown();
  }
  static std::string At(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }
};

TEST_F(ExpandX11Test, SliderMovesGiveTheOffsetsTheReceiverGets) {
  beamora::test::TempDir dir;
  const auto config = dir.path() / "receiver.conf";
  // The capture is the receiver's whole image frame, so the offsets show in the frame size a
  // presentation asks for: the capture and the offsets on both sides.
  std::ofstream(config) << "[command]\naddress = " << kAddress << "\nports = 3268\n"
                        << "[discovery]\nenabled = no\n"
                        << "[caps]\nwidth = " << kCaptureWidth << "\nheight = " << kCaptureHeight
                        << "\nflags1 = 0x08\ncodings = 02\n"
                        << "[image]\nenabled = yes\nports = 5150\nhandshake = yes\nframe = "
                        << kCaptureWidth << "x" << kCaptureHeight << "\n";
  beamora::test::ChildProgram sim(
      {(beamora::test::BinaryDir() / "bin" / "receiver-sim").string(), "--config", config});
  if (!sim.WaitLine("command listening", 10s)) {
    GTEST_SKIP() << "receiver-sim cannot take " << kAddress << ":3268 and :5150";
  }

  DrivenExpandDlg dlg(&host_);
  dlg.m_nHorzValue = 0;
  dlg.m_nVertValue = 0;
  bui::RECT where{}, horz{}, vert{}, vert_edit{}, apply{};
  dlg.ready = [&](DrivenExpandDlg& d) {
    bui::GetWindowRect(d.m_hWnd, &where);
    bui::GetWindowRect(d.Item(181), &horz);
    bui::GetWindowRect(d.Item(182), &vert);
    bui::GetWindowRect(d.Item(1004), &vert_edit);
    bui::GetWindowRect(d.Item(bui::IDOK), &apply);
    // 0 and 0: the horizontal slider at the left, the vertical one at the bottom.
    EXPECT_EQ(bui::SendMessage(d.Item(181), bui::TBM_GETPOS, 0, 0), 0);
    EXPECT_EQ(bui::SendMessage(d.Item(182), bui::TBM_GETPOS, 0, 0), 250);
  };
  dlg.drive = [&](DrivenExpandDlg&) {
    std::this_thread::sleep_for(200ms);  // for the picture only
    Screenshot(where, "expand-dialog");
    // The horizontal slider's right end, then two steps back.
    Xdotool("mousemove " + At(horz.right - 3, (horz.top + horz.bottom) / 2) + " click 1");
    Xdotool("key Left Left");
    // 999 typed into the vertical value: cut to 250, the slider at its top.
    Xdotool("mousemove " + At((vert_edit.left + vert_edit.right) / 2, vert_edit.top + 10) +
            " click 1");
    Xdotool("key ctrl+a");
    Xdotool("type --delay 20 999");
    // The vertical slider's top, then ten steps down.
    Xdotool("mousemove " + At((vert.left + vert.right) / 2, vert.top + 3) + " click 1");
    Xdotool("key --delay 10 Down Down Down Down Down Down Down Down Down Down");
    std::this_thread::sleep_for(200ms);  // for the picture only
    Screenshot(where, "expand-dialog-moved");
    Xdotool("mousemove " + At((apply.left + apply.right) / 2, (apply.top + apply.bottom) / 2) +
            " click 1");
  };
  const intptr_t result = dlg.DoModal();
  dlg.helper.join();
  ASSERT_EQ(result, bui::IDOK);
  EXPECT_EQ(dlg.horz_pos, 248);
  EXPECT_EQ(dlg.vert_pos, 10);
  EXPECT_EQ(dlg.horz_text, L"248");
  EXPECT_EQ(dlg.vert_text, L"240");
  EXPECT_EQ(dlg.m_nHorzValue, 248);
  EXPECT_EQ(dlg.m_nVertValue, 240);

  // What the main window does on apply: the offsets to the client, and the presentation started
  // again, which asks the receiver for a frame of the capture plus the offsets on both sides.
  QZSClient client;
  ASSERT_EQ(client.Login(::inet_addr(kAddress), "alice", "1234"), 0) << client.GetErrorCode();
  client.SetDeOverscanOffset(dlg.m_nHorzValue, dlg.m_nVertValue);
  client.SetImageCoding(2);  // raw blocks: no encoder library needed
  EXPECT_GE(client.StartPlayImage(0x80), 0)
      << client.GetErrorCode() << " " << base::WideToUtf8(client.GetErrorText());
  const auto frame = sim.WaitLine("in  #1 frame 0xba ", 10s);
  ASSERT_TRUE(frame);
  char expected[16];
  std::snprintf(expected, sizeof expected, "%04x%04x", kCaptureWidth + 2 * 248,
                kCaptureHeight + 2 * 240);
  EXPECT_EQ(frame->substr(0, 8), expected) << *frame;
  client.StopPlayImage();
  client.Logout();
}

}  // namespace
}  // namespace beamora::sender::ui
