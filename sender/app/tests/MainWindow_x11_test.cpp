// The sender's bar on a real X server of the test's own: the controls of each view, the fills
// of the two bars read off the screen with the test skin, the rounded and centred shape, keys
// that must not close it, and a screenshot per view with the real skin in
// build/sender/app/main-window-<view>.png.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "CKVButton.h"
#include "CKVCommonDlg.h"
#include "CKVImage.h"
#include "ChildProgram.h"
#include "LibrarySuppressions.h"
#include "MainBarCanvas.h"
#include "MainBarX11Fixture.h"
#include "MainDlg.h"
#include "MainDlgIds.h"
#include "MainLayoutTable.h"
#include "MainWindowTimers.h"
#include "PlayControls.h"
#include "PresentationFieldsTestApi.h"
#include "PresentationState.h"
#include "ProbedMainDlg.h"
#include "ReceiverModel.h"
#include "RecordingClient.h"
#include "ScriptedConnection.h"
#include "TestEnv.h"
#include "WindowExit.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Surface.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowRegistry.h"
#include "beamora/ui/skin/Skin.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVButton;
using beamora::sender::ui::CKVImage;
using beamora::sender::ui::CKVin;

constexpr uint32_t kRed = 0xE02020;     // frame 0 of the test skin
constexpr uint32_t kYellow = 0xE0C020;  // frame 3
constexpr uint32_t kWhite = 0xFFFFFF;

// The bar, counting the keys it is sent; the marker key 'A' ends a bar left running.
class BarDlg : public ProbedMainDlg<BarDlg> {
 public:
  using CKVinMainDlg::ShowMessage;
  int keys_seen = 0;
  bool marker_seen = false;

  bool PreTranslateMessage(bui::MSG* msg) override {
    if (msg->message == bui::WM_KEYDOWN) {
      ++keys_seen;
      if (msg->wParam == 'A') {
        marker_seen = true;
        if (run_on) OnOK();
      }
    }
    return CKVinMainDlg::PreTranslateMessage(msg);
  }
};

class MainWindowX11Test : public MainBarX11Fixture {
 protected:
  // Unlike the fixture's, also waits for the test's own connection.
  void Settle() {
    for (int i = 0; i < 5; ++i) {
      bui::MSG msg;
      while (bui::PeekMessage(&msg, nullptr, 0, 0, bui::PM_REMOVE)) {
        bui::TranslateMessage(&msg);
        bui::DispatchMessage(&msg);
      }
      backend_->Flush();
      XSync(dpy_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Redraws the bar in the view and lets the server show it.
  void Show(BarDlg& d, int view) {
    d.ShowPanel(view);
    d.Redraw();
    Settle();
  }
  // The screen's pixel at (x, y) of the bar's client area.
  uint32_t Pixel(bui::HWND hwnd, int x, int y) {
    bui::RECT r;
    bui::GetWindowRect(hwnd, &r);
    return X11BackendFixture::Pixel(r.left + x, r.top + y);
  }
  void Screenshot(bui::HWND hwnd, const std::string& name) {
    bui::RECT r;
    bui::GetWindowRect(hwnd, &r);
    const auto shot = Grab(r.left, r.top, r.right - r.left, r.bottom - r.top);
    ASSERT_TRUE(shot);
    shot->WritePng((beamora::test::BinaryDir() / "sender" / "app" / (name + ".png")).string());
  }
  std::string Run(const std::vector<std::string>& argv) {
    int status = 0;
    std::string out = beamora::test::RunProgram(argv, &status);
    EXPECT_EQ(status, 0) << argv[0] << ": " << out;
    return out;
  }
  // Runs the bar until the probe has run; false when the probe never ran.
  bool RunBar(const std::function<void(BarDlg&)>& probe) {
    BarDlg dlg;
    bool probed = false;
    dlg.probe = [&](BarDlg& d) {
      probed = true;
      Settle();
      probe(d);
    };
    dlg.DoModal();
    return probed;
  }
};

// The visible controls of every view, by control id, with the flags and client states that
// change them; the streaming view leaves the search picture's images as they were.
TEST_F(MainWindowX11Test, ViewsShowTheirControls) {
  bui::skin::RegisterTestSkin();
  const std::vector<uint32_t> always{10063, 10010, 10009, 10011};
  const std::vector<uint32_t> search{10056, 10057, 10058, 10059, 10060};
  const std::vector<uint32_t> media{10042, 10044, 10045, 10046, 10047, 10048,
                                    10049, 10050, 10051, 10052, 10029, 10032};
  struct Case {
    const char* name;
    int view;
    bool hide_streaming;
    bool long_prebuffer;
    bool reconnect;
    bool broken;
    int status;
    std::vector<std::vector<uint32_t>> shown;
  };
  const Case cases[] = {
      {"search", kViewSearch, false, true, false, false, 200, {always, search}},
      {"search offering reconnect, link broken",
       kViewSearch,
       false,
       true,
       true,
       true,
       200,
       {always, search, {10007, 10064}}},
      {"presentation",
       kViewPresentation,
       false,
       true,
       false,
       false,
       200,
       {always, {10061, 10062, 10053, 10054, 10030, 10031}}},
      {"presentation presenting, lite",
       kViewPresentation,
       false,
       false,
       false,
       false,
       1,
       {always, {10061, 10069, 10055, 10030, 10031}}},
      {"presentation hiding streaming",
       kViewPresentation,
       true,
       true,
       false,
       false,
       200,
       {always, {10061, 10062, 10053, 10054}}},
      // From the presentation view: the search images stay hidden.
      {"streaming", kViewStreaming, false, true, false, false, 200, {always, media}},
      {"streaming playing a file",
       kViewStreaming,
       false,
       true,
       false,
       false,
       3,
       {always, media, {10043}}},
      {"streaming hiding streaming", kViewStreaming, true, true, false, false, 200, {always}},
  };
  EXPECT_TRUE(RunBar([&](BarDlg& d) {
    ASSERT_EQ(d.Canvas().Children().size(), 33u);
    // List and table share their order.
    for (size_t i = 0; i < 33; ++i)
      EXPECT_EQ(d.Canvas().ControlAt(i)->m_nID, d.Canvas().Layout()[i].nId) << i;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.view == kViewStreaming) d.ShowPanel(kViewPresentation);
      d.Model().SetViews(c.hide_streaming, c.long_prebuffer);
      d.Canvas().OfferReconnect(c.reconnect);
      d.Canvas().ShowLinkBroken(c.broken);
      d.client->SetResult("GetStatus", c.status);
      Show(d, c.view);
      std::map<uint32_t, bool> expected;
      for (const auto& group : c.shown)
        for (uint32_t id : group) expected[id] = true;
      for (const auto& control : d.Canvas().Children()) {
        EXPECT_EQ(control->m_bVisible == 1, expected.count(control->m_nID) == 1) << control->m_nID;
        // A window of a hidden control takes no press.
        if (control->m_hWnd) {
          EXPECT_EQ(bui::IsWindowVisible(control->m_hWnd), control->m_bVisible == 1)
              << control->m_nID;
        }
      }
      // The first connection shows frame 3 in the search view, the bar's backdrop elsewhere.
      EXPECT_EQ(Pixel(d.m_hWnd, 63 + 15, 23 + 5),
                c.view == kViewSearch && !c.broken ? kYellow : kRed);
    }
    // From the search view the streaming view keeps the search images.
    Show(d, kViewSearch);
    Show(d, kViewStreaming);
    for (uint32_t id : search) EXPECT_EQ(d.Canvas().FindControl(id)->m_bVisible, 1) << id;
  }));
}

// The control rectangles: one frame wide, the second connection image larger by its hover area.
TEST_F(MainWindowX11Test, ControlRectangles) {
  bui::skin::RegisterTestSkin();
  EXPECT_TRUE(RunBar([&](BarDlg& d) {
    const bui::RECT conn2 = d.Canvas().FindControl(10060)->m_rect;
    EXPECT_EQ(conn2.left, 143);
    EXPECT_EQ(conn2.top, 23);
    EXPECT_EQ(conn2.right, 143 + 30 + 4);
    EXPECT_EQ(conn2.bottom, 23 + 11 + 10);
    const bui::RECT conn1 = d.Canvas().FindControl(10059)->m_rect;
    EXPECT_EQ(conn1.right - conn1.left, 30);
    EXPECT_EQ(conn1.bottom - conn1.top, 11);
    const bui::RECT reconnect = d.Canvas().FindControl(10007)->m_rect;
    EXPECT_EQ(reconnect.right - reconnect.left, 105);
    // The reconnect button's caption and the tips come from the string table.
    EXPECT_EQ(d.Canvas().FindControl(10007)->m_strCaption, L"Reconnect");
    EXPECT_EQ(d.Canvas().FindControl(10042)->m_strTooltip, L"Play");
    EXPECT_EQ(d.Canvas().FindControl(10058)->m_strTooltip, L"For other applications");
    // Bitmap images have no window; PNG ones do.
    EXPECT_EQ(d.Canvas().FindControl(10063)->m_hWnd, nullptr);
    EXPECT_EQ(d.Canvas().FindControl(10057)->m_hWnd, nullptr);
    EXPECT_NE(d.Canvas().FindControl(10056)->m_hWnd, nullptr);
  }));
}

// The fills of the two bars read off the screen: with the backdrop and the empty bars out of the
// way, what is red was drawn by a fill or a ball.
TEST_F(MainWindowX11Test, BarFillsFollowPositions) {
  bui::skin::RegisterTestSkin();
  EXPECT_TRUE(RunBar([&](BarDlg& d) {
    d.Model().SetViews(false, true);
    d.ShowPanel(kViewPresentation);
    d.ShowPanel(kViewStreaming);
    for (uint32_t id : {10063u, 10047u, 10048u, 10042u, 10044u, 10045u, 10046u, 10029u, 10032u})
      d.Canvas().FindControl(id)->m_bVisible = 0;
    auto redraw = [&] {
      bui::FillSolidRect(d.Canvas().BackBuffer(), bui::RECT{0, 0, kMainWidth, kMainHeight}, kWhite);
      d.Redraw();
      Settle();
    };
    // Duration 0: no time fill, no time ball; volume 0: the fill is still 3 pixels wide.
    d.Play().Fields().MediaChosen(0, false);
    d.Play().Fields().MoveTimeBar(90);
    d.Play().Fields().SetVolumePosition(0);
    d.Canvas().FindControl(10051)->m_bVisible = 0;
    redraw();
    EXPECT_EQ(Pixel(d.m_hWnd, 33, 53), kWhite) << "no time fill without a duration";
    EXPECT_EQ(Pixel(d.m_hWnd, 32 + 90 + 2, 44 + 12), kWhite) << "no time ball";
    EXPECT_EQ(Pixel(d.m_hWnd, 176 + 2, 26), kRed) << "volume fill at 0";
    EXPECT_EQ(Pixel(d.m_hWnd, 176 + 3, 26), kWhite) << "3 pixels wide";
    // A duration: the time fill runs to the position plus 3, the ball sits at the position.
    d.Play().Fields().MediaChosen(100, false);
    d.Play().Fields().MoveTimeBar(50);
    d.Play().Fields().SetVolumePosition(20);
    redraw();
    EXPECT_EQ(Pixel(d.m_hWnd, 32 + 52, 53), kRed);
    EXPECT_EQ(Pixel(d.m_hWnd, 32 + 60, 53), kWhite);
    EXPECT_EQ(d.Canvas().FindControl(10052)->m_rect.left, 32 + 50);
    EXPECT_EQ(Pixel(d.m_hWnd, 176 + 22, 26), kRed);
    EXPECT_EQ(Pixel(d.m_hWnd, 176 + 24, 26), kWhite);
    // Positions beyond the bar are clamped; the volume ball follows its position.
    d.Play().Fields().MoveTimeBar(500);
    d.Canvas().FindControl(10051)->m_bVisible = 1;
    redraw();
    EXPECT_EQ(d.Canvas().FindControl(10052)->m_rect.left, 32 + 180);
    EXPECT_EQ(d.Canvas().FindControl(10051)->m_rect.left, 176 + 20);
  }));
}

// The bar is a rounded 238 x 64 shape in the screen's centre; Escape, Enter and Space typed into
// it leave it open: the marker key typed after them is what ends the run.
TEST_F(MainWindowX11Test, CentredRoundedAndKeysDoNotClose) {
  bui::skin::RegisterTestSkin();
  BarDlg dlg;
  std::thread typist;
  dlg.run_on = true;
  dlg.probe = [&](BarDlg& d) {
    Settle();
    bui::RECT r;
    bui::GetWindowRect(d.m_hWnd, &r);
    EXPECT_EQ(r.left, (1280 - 238) / 2);
    EXPECT_EQ(r.top, (1024 - 64) / 2);
    EXPECT_EQ(r.right - r.left, 238);
    EXPECT_EQ(r.bottom - r.top, 64);
    const std::string id = std::to_string(backend_->XWindowOf(d.m_hWnd));
    const std::string shape = Run({"xwininfo", "-shape", "-id", id});
    EXPECT_NE(shape.find("Window shape extents:  238x64+0+0"), std::string::npos) << shape;
    // The rounded corner is cut out; the middle of the top edge is not.
    EXPECT_NE(Pixel(d.m_hWnd, 0, 0), kRed);
    EXPECT_EQ(Pixel(d.m_hWnd, 119, 0), kRed);
    d.SetTimer(BarDlg::kGiveUpTimer, 10000);
    // A click on the backdrop gives the bar the focus, then the keys a person would try; the
    // bar's own loop takes them meanwhile.
    const std::string x = std::to_string(r.left + 5), y = std::to_string(r.top + 32);
    typist = std::thread([this, x, y] {
      Run({"xdotool", "mousemove", x, y, "click", "1"});
      Run({"xdotool", "key", "Escape", "Return", "space", "a"});
    });
  };
  dlg.DoModal();
  typist.join();
  EXPECT_TRUE(dlg.marker_seen) << "the marker key arrived";
  EXPECT_GE(dlg.keys_seen, 4);
}

// The start-up picture runs on its own thread; the bar's end closes it and waits for it.
TEST_F(MainWindowX11Test, StartupPictureEndsWithTheBar) {
  bui::skin::RegisterTestSkin();
  bui::HWND shown = nullptr;
  {
    BarDlg dlg;
    dlg.picture = true;
    dlg.probe = [&](BarDlg& d) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!(shown = d.StartupPictureWindow()) && std::chrono::steady_clock::now() < end)
        Settle();
    };
    dlg.DoModal();
    ASSERT_NE(shown, nullptr) << "the picture came up";
  }
  EXPECT_FALSE(bui::IsWindow(shown)) << "gone once the bar is";
}

// An exit that comes early (a second start's "exit" while the first comes up) finds the start-up
// search due: the exit's wait for the picture serves timers, and Quick Connect would open inside
// it, hidden, with nobody to answer. The search stays away once the exit has begun.
TEST_F(MainWindowX11Test, AnExitBeforeTheStartupSearchOpensNoQuickConnect) {
  bui::skin::RegisterTestSkin();
  BarDlg dlg;
  dlg.picture = true;
  dlg.run_on = true;
  int asked_while_exiting = 0;
  bui::HWND shown = nullptr;
  dlg.probe = [&](BarDlg& d) {
    static_cast<ScriptedConnection&>(d.Connection()).quickConnect = [&d, &asked_while_exiting] {
      if (d.Exit().Exiting()) ++asked_while_exiting;
      return 0;
    };
    // The search waits until the picture shows, so the exit has to wait for the picture...
    d.KillTimer(kTimerStartup);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(shown = d.StartupPictureWindow()) && std::chrono::steady_clock::now() < end) Settle();
    // ...and is due, not yet taken (nothing is served here), when the exit begins.
    d.SetTimer(kTimerStartup, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    d.ExitApp();
  };
  dlg.DoModal();
  ASSERT_NE(shown, nullptr) << "the picture came up";
  EXPECT_TRUE(dlg.Exit().Exiting());
  EXPECT_EQ(asked_while_exiting, 0);
}

// The client's threads hand their events over while the bar closes. They read the handle the
// window keeps for them, never the one the closing clears (a ThreadSanitizer build of this test
// reports the race otherwise), and once the bar is gone they find no window to post to.
TEST_F(MainWindowX11Test, ClientEventsPostedWhileTheBarClosesFindNoWindowAfterIt) {
  bui::skin::RegisterTestSkin();
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::thread network;
  {
    BarDlg dlg;
    dlg.probe = [&](BarDlg& d) {
      EXPECT_EQ(d.MainWindowHandle(), d.m_hWnd);
      network = std::thread([&] {
        for (int i = 0; i < 200000 && !stop; ++i) {
          d.QZSClientEXDoEvent(L"OnFindingTheDMRByIP");
          ++posted;
        }
      });
      // The bar closes only once the thread is posting.
      while (posted == 0) std::this_thread::yield();
    };
    dlg.DoModal();
    EXPECT_EQ(dlg.MainWindowHandle(), nullptr);
    stop = true;
    network.join();
  }
  EXPECT_GT(posted, 0);
}

// Exit while presenting asks first: Cancel leaves the presentation and the bar as they were,
// OK logs the client out and ends the bar. Both answers are clicks on the question's buttons.
TEST_F(MainWindowX11Test, ExitWhilePresentingAsks) {
  bui::skin::RegisterDefaultSkin();
  BarDlg dlg;
  dlg.run_on = true;
  auto answer = [this](int x) {
    return std::thread([this, x] {
      // The question is the one visible window of the framework's class.
      Run({"xdotool", "search", "--sync", "--onlyvisible", "--class", "BeamoraWnd"});
      Run({"xdotool", "mousemove", std::to_string(x), "564", "click", "1"});
    });
  };
  size_t logouts_after_cancel = 99;
  bool visible_after_cancel = false;
  dlg.probe = [&](BarDlg& d) {
    d.client->SetResult("GetStatus", 1);
    std::thread cancel = answer(413 + 236 + 36);
    d.ExitApp();
    cancel.join();
    logouts_after_cancel = d.client->CallsOf("Logout").size();
    visible_after_cancel = bui::IsWindowVisible(d.m_hWnd);
    std::thread ok = answer(413 + 144 + 36);
    d.ExitApp();
    ok.join();
  };
  dlg.DoModal();
  EXPECT_EQ(logouts_after_cancel, 0u);
  EXPECT_TRUE(visible_after_cancel);
  EXPECT_EQ(dlg.client->CallsOf("Logout").size(), 1u);
  EXPECT_TRUE(dlg.Exit().Exiting());
}

// The exit tells "Plivon_common" to end; under XP, with the mixer line to restore, it also tells
// "MixerController" (and not on Windows 7, whose mixer is left alone).
TEST_F(MainWindowX11Test, ExitTellsPlivonCommonAndTheMixerController) {
  bui::skin::RegisterTestSkin();
  for (const bool xp : {true, false}) {
    SCOPED_TRACE(xp ? "XP" : "Windows 7");
    beamora::test::ScopedEnv version("BEAMORA_WINDOWS_VERSION", xp ? "5.1.2600 SP3" : "6.1");
    beamora::test::ChildProgram plivon(
        {(beamora::test::BinaryDir() / "tests" / "fake_plivon" / "fake_plivon").string(), "1",
         "mixer"});
    ASSERT_TRUE(plivon.WaitLine("ready"));
    BarDlg dlg;
    dlg.run_on = true;
    dlg.probe = [&](BarDlg& d) {
      d.Machine().SetWaveMixer(true);
      // The menu's exit command and the command file's "Exit" both come here.
      d.ExitApp();
    };
    dlg.DoModal();
    EXPECT_EQ(plivon.WaitLine("command "), "Plivon_common 10289");
    if (!xp) {
      // A marker of ours: it must be the next thing the mixer controller hears.
      const auto mixer = bui::WindowRegistry::FindWindow(L"", L"MixerController");
      ASSERT_TRUE(mixer);
      bui::WindowRegistry::PostMessage(*mixer, bui::WM_COMMAND, 1, 0);
    }
    EXPECT_EQ(plivon.WaitLine("command "), xp ? "MixerController 1034" : "MixerController 1");
  }
}

// The layered style on and off (twice on stays on), and the capture-layer restart of a running
// presentation: stopped, switched, started again at its split position; a start that fails
// leaves the presentation view stopped.
TEST_F(MainWindowX11Test, LayeredStyleAndCaptureLayerRestart) {
  bui::skin::RegisterTestSkin();
  EXPECT_TRUE(RunBar([&](BarDlg& d) {
    auto layered = [&] {
      return (bui::GetWindowLongPtr(d.m_hWnd, bui::GWL_EXSTYLE) & bui::WS_EX_LAYERED) != 0;
    };
    // How many windows the capture library is told to leave out of the receiver's picture.
    auto marked = [&] {
      const Atom list = XInternAtom(dpy_, "_BEAMORA_CAPTURE_LAYER", False);
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), list, 0, 1024, False, AnyPropertyType,
                         &type, &format, &count, &after, &data);
      if (data) XFree(data);
      return count;
    };
    d.Canvas().MakeLayered();
    d.Canvas().MakeLayered();
    EXPECT_TRUE(layered());
    EXPECT_TRUE(d.Canvas().Layered());
    EXPECT_EQ(marked(), 1u);
    d.Canvas().RemoveLayered();
    EXPECT_FALSE(layered());
    EXPECT_FALSE(d.Canvas().Layered());
    EXPECT_EQ(marked(), 0u);

    const struct {
      const char* name;
      bool with_layer;
      int status;
      int start_result;
      uint32_t state;
      std::vector<std::string> calls;
      uint32_t state_after;
      bool busy = false;
    } cases[] = {
        {"not presenting",
         true,
         200,
         0,
         PresentationState::kConnected,
         {"SetCapLayer 1"},
         PresentationState::kConnected},
        {"presenting at split 2",
         false,
         1,
         0,
         PresentationState::kConnected | 0x200000,
         {"StopPlayImage", "SetCapLayer 0", "StartPlayImage 2"},
         PresentationState::kConnected | 0x200000},
        {"full screen, the start fails",
         true,
         1,
         -3,
         PresentationState::kConnected | PresentationState::kFullScreen,
         {"StopPlayImage", "SetCapLayer 1", "StartPlayImage 128"},
         PresentationState::kConnected},
        // A busy client would drop the stop and the start: the presentation is left alone.
        {"busy while presenting at split 2",
         true,
         1,
         0,
         PresentationState::kConnected | 0x200000,
         {},
         PresentationState::kConnected | 0x200000,
         true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      d.client->ClearCalls();
      d.client->SetResult("GetStatus", c.status);
      d.client->SetResult("StartPlayImage", c.start_result);
      d.client->SetResult("IsBusy", c.busy);
      PresentationFieldsTestApi::SetWord(d.Play().Fields(), c.state);
      PresentationFieldsTestApi::SetStarted(d.Play().Fields(), true);
      d.ShowPanel(kViewStreaming);
      if (c.with_layer)
        d.Play().RestartWithCaptureLayer();
      else
        d.Play().RestartWithoutCaptureLayer();
      std::vector<std::string> calls;
      for (const std::string& call : d.client->Calls())
        if (call.rfind("GetStatus", 0) != 0 && call.rfind("IsBusy", 0) != 0) calls.push_back(call);
      EXPECT_EQ(calls, c.calls);
      EXPECT_EQ(d.Play().Fields().state().word(), c.state_after);
      const bool failed = c.start_result < 0;
      EXPECT_EQ(d.Play().Fields().started(), !failed);
      EXPECT_EQ(d.Canvas().View(), failed ? kViewPresentation : kViewStreaming);
    }
    // The reset of the presentation view: stopped, the presentation view.
    PresentationFieldsTestApi::SetWord(
        d.Play().Fields(), PresentationState::kConnected | 0x400000 | PresentationState::kPaused);
    d.Play().ResetPresentationView();
    EXPECT_EQ(d.Play().Fields().state().word(), PresentationState::kConnected);
    EXPECT_EQ(d.Canvas().View(), kViewPresentation);
    // A connect result shows or hides the reconnect offer without a redraw.
    d.SetConnectResult(kConnectFailed);
    EXPECT_EQ(d.Canvas().FindControl(10007)->m_bVisible, 1);
    d.SetConnectResult(kConnectSucceeded);
    EXPECT_EQ(d.Canvas().FindControl(10007)->m_bVisible, 0);
  }));
}

// Without a presentation client the bar counts as not connected.
TEST_F(MainWindowX11Test, NoClientIsNotConnected) {
  bui::skin::RegisterTestSkin();
  BarDlg dlg;
  dlg.no_client = true;
  dlg.probe = [&](BarDlg& d) {
    EXPECT_EQ(d.Play().GetClientState(), QZSClient::kStatusDisconnected);
    EXPECT_TRUE(d.Play().IsDisconnected());
    d.Play().RestartWithoutCaptureLayer();  // nothing to restart
    Show(d, kViewPresentation);
    EXPECT_EQ(d.Canvas().FindControl(10054)->m_bVisible, 1) << "play, not stop";
  };
  dlg.DoModal();
}

// A close that arrives while a dialog of the search runs inside the bar's loop closes that
// dialog too, so the bar can end.
TEST_F(MainWindowX11Test, ExitClosesTheDialogThatRuns) {
  bui::skin::RegisterTestSkin();
  BarDlg dlg;
  dlg.run_on = true;
  intptr_t inner = 0;
  dlg.probe = [&](BarDlg& d) {
    bui::PostMessage(d.m_hWnd, bui::WM_CLOSE, 0, 0);
    beamora::sender::ui::CKVCommonDlg login(DialogKind::kLogin, {}, d.m_hWnd);
    inner = login.DoModal();
  };
  dlg.DoModal();
  EXPECT_EQ(inner, bui::IDCANCEL);
  EXPECT_TRUE(dlg.Exit().Exiting());
}

// The bar's messages come in the message box, whichever part of the bar shows them, not in the
// wider box.
TEST_F(MainWindowX11Test, MessagesComeInTheMessageBox) {
  // A thread timer (the message box's modal loop serves it) that measures and closes the box.
  static bui::HWND bar = nullptr;
  static bui::RECT box{};
  box = {};
  EXPECT_TRUE(RunBar([&](BarDlg& d) {
    bar = d.m_hWnd;
    const bui::UINT_PTR look =
        bui::SetTimer(nullptr, 0, 20, [](bui::HWND, bui::UINT, bui::UINT_PTR, bui::DWORD) {
          const bui::HWND shown = bui::GetForegroundWindow();
          if (shown == nullptr || shown == bar || box.right != 0) return;
          bui::GetWindowRect(shown, &box);
          bui::PostMessage(shown, bui::WM_CLOSE, 0, 0);
        });
    d.ShowMessage(kWarningTitleId, 65381);
    bui::KillTimer(nullptr, look);
  }));
  const bui::RECT want =
      beamora::sender::ui::CKVCommonDlg::WindowRectOf(DialogKind::kMessage, 1024, 768);
  EXPECT_EQ(box.right - box.left, want.right - want.left);
  EXPECT_EQ(box.bottom - box.top, want.bottom - want.top);
}

// Screenshots of the three views with the real skin, for a person to look at.
TEST_F(MainWindowX11Test, ScreenshotPerView) {
  bui::skin::RegisterDefaultSkin();
  EXPECT_TRUE(RunBar([&](BarDlg& d) {
    d.Model().SetViews(false, true);
    d.Play().Fields().MediaChosen(120, false);
    d.Play().Fields().MoveTimeBar(60);
    d.Play().Fields().SetVolumePosition(20);
    const std::pair<int, const char*> views[] = {{kViewSearch, "search"},
                                                 {kViewPresentation, "presentation"},
                                                 {kViewStreaming, "streaming"}};
    for (const auto& [view, name] : views) {
      Show(d, view);
      Screenshot(d.m_hWnd, std::string("main-window-") + name);
    }
    d.Canvas().OfferReconnect(true);
    Show(d, kViewSearch);
    Screenshot(d.m_hWnd, "main-window-reconnect");
  }));
}

}  // namespace
}  // namespace beamora::sender
