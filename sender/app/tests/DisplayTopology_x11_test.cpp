// The extended screen on a real X server with virtual outputs (Xorg's dummy driver: DUMMY0 on,
// DUMMY1.. off), and on the test's Xvfb, which has none.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "ChildProgram.h"
#include "ExtendedScreen.h"
#include "MainDlg.h"
#include "MenuCommands.h"
#include "MirrorDriverControl.h"
#include "RecordingClient.h"
#include "ScriptedConnection.h"
#include "ScriptedPrompts.h"
#include "StartupPicture.h"
#include "TestEnv.h"
#include "XServer.h"
#include "XorgDummy.h"
#include "beamora/display/DisplayTopology.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/XErrors.h"
#include "beamora/ui/skin/Skin.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

using beamora::test::ChildProgram;
using beamora::test::ScopedEnv;
using beamora::test::TempDir;
using beamora::test::XorgDummy;

struct Layout {
  int monitors = 0;
  int screenWidth = 0;
  std::string primaryMode;  // "WxH+X+Y" of DUMMY0
  std::string extended;     // the same of DUMMY1, empty when off
  int dummy1Modes = 0;
};

std::string Geometry(Display* dpy, XRRScreenResources* res, RRCrtc crtc) {
  if (!crtc) return {};
  XRRCrtcInfo* c = XRRGetCrtcInfo(dpy, res, crtc);
  std::string g = std::to_string(c->width) + "x" + std::to_string(c->height) + "+" +
                  std::to_string(c->x) + "+" + std::to_string(c->y);
  XRRFreeCrtcInfo(c);
  return g;
}

Layout ReadLayout() {
  Layout l;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return l;
  const Window root = DefaultRootWindow(dpy);
  XRRFreeMonitors(XRRGetMonitors(dpy, root, True, &l.monitors));
  l.screenWidth = DisplayWidth(dpy, DefaultScreen(dpy));
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
  for (int i = 0; i < res->noutput; ++i) {
    XRROutputInfo* o = XRRGetOutputInfo(dpy, res, res->outputs[i]);
    const std::string name(o->name, static_cast<size_t>(o->nameLen));
    if (name == "DUMMY0") l.primaryMode = Geometry(dpy, res, o->crtc);
    if (name == "DUMMY1") {
      l.extended = Geometry(dpy, res, o->crtc);
      l.dummy1Modes = o->nmode;
    }
    XRRFreeOutputInfo(o);
  }
  XRRFreeScreenResources(res);
  XCloseDisplay(dpy);
  return l;
}

void RunXrandr(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xrandr"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProgram p(argv);
  ASSERT_TRUE(p.WaitExit(std::chrono::seconds(20)));
}

class ExtendedScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XorgDummy>();
    if (!server_->ok()) GTEST_SKIP() << "Xorg with the dummy driver did not start (root only)";
    display_ = std::make_unique<ScopedEnv>("DISPLAY", server_->display());
    runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtimeDir_.path().string());
    const Layout start = ReadLayout();
    ASSERT_EQ(start.monitors, 1);
    ASSERT_EQ(start.primaryMode, "1024x768+0+0");
  }
  void TearDown() override {
    // The process-wide object outlives the test's server: leave it with nothing attached.
    if (server_ && server_->ok()) DisplayTopology::Instance().DetachExtendedSource();
  }

  TempDir runtimeDir_;
  std::unique_ptr<XorgDummy> server_;
  std::unique_ptr<ScopedEnv> display_;
  std::unique_ptr<ScopedEnv> runtime_;
};

TEST_F(ExtendedScreenTest, AttachGivesASecondMonitorRightOfThePrimaryAndDetachTakesItBack) {
  MirrorDriverControl control(18, DisplayTopology::Instance());
  control.Init("/nonexistent");
  ASSERT_TRUE(control.Detect());
  EXPECT_FALSE(control.twoDisplays());
  EXPECT_EQ(control.CountDisplays(), 2);
  ASSERT_EQ(control.Activate(), 0);

  Layout on = ReadLayout();
  EXPECT_EQ(on.monitors, 2);
  EXPECT_EQ(on.primaryMode, "1024x768+0+0");
  EXPECT_EQ(on.extended, "1024x768+1024+0");
  EXPECT_EQ(on.screenWidth, 2048);
  int width = 0, height = 0;
  ASSERT_TRUE(DisplayTopology::Instance().ScreenSize(&width, &height));
  EXPECT_EQ(std::pair(width, height), std::pair(2048, 768));
  EXPECT_TRUE(std::filesystem::exists(DisplayTopology::NoteFile()));
  // DUMMY0 is device 1, DUMMY1 device 2; the capture's monitor list has it second.
  EXPECT_EQ(control.FindExtendedDisplay(), 2);
  EXPECT_EQ(DisplayTopology::Instance().MonitorIndex(2), 1);
  DisplaySettings primary;
  ASSERT_TRUE(DisplayTopology::Instance().GetDisplaySettings(0, &primary));
  EXPECT_EQ(primary.width, 1024);
  EXPECT_EQ(primary.bitsPerPixel, 32);
  // A second activation changes nothing.
  EXPECT_EQ(control.Activate(), 0);
  EXPECT_EQ(ReadLayout().monitors, 2);

  // Unbound Spanview does not turn a good detach into a failure.
  EXPECT_EQ(control.Deactivate(), 0);
  Layout off = ReadLayout();
  EXPECT_EQ(off.monitors, 1);
  EXPECT_EQ(off.primaryMode, "1024x768+0+0");
  EXPECT_EQ(off.extended, "");
  EXPECT_EQ(off.screenWidth, 1024);
  ASSERT_TRUE(DisplayTopology::Instance().ScreenSize(&width, &height));
  EXPECT_EQ(std::pair(width, height), std::pair(1024, 768));
  EXPECT_EQ(off.dummy1Modes, 0) << "the mode the attach added stays behind";
  EXPECT_FALSE(std::filesystem::exists(DisplayTopology::NoteFile()));
  EXPECT_EQ(control.Deactivate(), 0);  // twice is harmless
}

// XP SP3 (GetOSCode 14) goes through Spanview from the library folder: the same virtual output
// comes up right of the primary and goes down again, and a crashed run's attach is taken down
// by the next start all the same.
TEST_F(ExtendedScreenTest, SpanviewServesOlderSystemsTheSameWay) {
  MirrorDriverControl control(14, DisplayTopology::Instance());
  ASSERT_TRUE(control.Init((beamora::test::BinaryDir() / "lib").string()));
  ASSERT_TRUE(control.Detect());
  EXPECT_TRUE(control.driverPresent());
  EXPECT_EQ(control.CountDisplays(), 4);
  ASSERT_EQ(control.Activate(), 0);
  // The library attached through the process's one topology, so the sender sees the attachment.
  EXPECT_TRUE(DisplayTopology::Instance().IsAttached());
  Layout on = ReadLayout();
  EXPECT_EQ(on.monitors, 2);
  EXPECT_EQ(on.primaryMode, "1024x768+0+0");
  EXPECT_EQ(on.extended, "1024x768+1024+0");
  EXPECT_EQ(control.FindExtendedDisplay(), 2);
  EXPECT_EQ(control.CountDisplays(), 1);
  EXPECT_EQ(control.Activate(), 0);
  EXPECT_EQ(ReadLayout().monitors, 2);
  EXPECT_TRUE(std::filesystem::exists(DisplayTopology::NoteFile()));

  EXPECT_EQ(control.Deactivate(), 0);
  Layout off = ReadLayout();
  EXPECT_EQ(off.monitors, 1);
  EXPECT_EQ(off.primaryMode, "1024x768+0+0");
  EXPECT_EQ(off.dummy1Modes, 0);
  EXPECT_FALSE(std::filesystem::exists(DisplayTopology::NoteFile()));
  EXPECT_EQ(control.Deactivate(), 0);

  // Attached through Spanview and never detached: the note brings it down at the next start.
  ASSERT_EQ(control.Activate(), 0);
  EXPECT_TRUE(DisplayTopology::Instance().RecoverAfterCrash());
  EXPECT_EQ(ReadLayout().monitors, 1);
}

// The bar on the dummy display with a recording client, presenting full screen; runs its probe
// once it is up, then ends.
class ExtendedBar : public beamora::sender::CKVinMainDlg {
 public:
  std::function<void(ExtendedBar&)> probe;
  RecordingClient* client = nullptr;
  std::vector<std::string> shown;
  ExtendedBar() {
    UseConnectionFactory(beamora::sender::ScriptedConnection::WithoutSearch);
    UseStartupPictureFactory([](auto&, const std::wstring&) { return nullptr; });
    UseClientFactory([this] {
      auto c = std::make_unique<RecordingClient>();
      client = c.get();
      return c;
    });
    UsePromptsFactory([this](beamora::sender::PromptsHost& host) {
      auto prompts = std::make_unique<beamora::sender::ScriptedPrompts>(host);
      prompts->message = [this](beamora::ui::UINT title, beamora::ui::UINT text) {
        shown.push_back(std::to_string(title) + " " + std::to_string(text));
      };
      return prompts;
    });
  }

 protected:
  bool OnInitDialog() override {
    const bool r = CKVinMainDlg::OnInitDialog();
    beamora::ui::PostMessage(m_hWnd, beamora::ui::WM_APP + 95, 0, 0);
    return r;
  }
  beamora::ui::LRESULT WindowProc(beamora::ui::UINT message, beamora::ui::WPARAM w,
                                  beamora::ui::LPARAM l) override {
    if (message == beamora::ui::WM_APP + 95) {
      probe(*this);
      OnOK();
      return 0;
    }
    return CKVinMainDlg::WindowProc(message, w, l);
  }
};

// "Virtual Extended Screen" while presenting: the capture moves to the new monitor once and the
// presentation restarts once; "Main Screen" moves it back once and takes the output down.
TEST_F(ExtendedScreenTest, TheMenuCommandsMoveTheCaptureOnce) {
  TempDir data;
  ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  ScopedEnv firewall("PORTWARDEN_RECORD", (data.path() / "portwarden.txt").string());
  auto backend = beamora::ui::X11Backend::Open(server_->display().c_str());
  ASSERT_TRUE(backend);
  beamora::ui::SetWindowBackend(backend.get());
  beamora::ui::InitCommonControls();
  beamora::ui::skin::RegisterDefaultSkin();
  ExtendedBar bar;
  bool probed = false;
  bar.probe = [&](ExtendedBar& d) {
    probed = true;
    d.client->SetResult("GetStatus", 1);
    d.client->SetResult("GetPlayPosition", 0x80);
    d.client->ClearCalls();
    ASSERT_TRUE(d.Menu().OnMenuCommand(2021));
    EXPECT_EQ(
        d.client->CallsOf({"SetScreenCapture", "StopPlayImage", "StartPlayImage"}),
        (std::vector<std::string>{"SetScreenCapture 1", "StopPlayImage", "StartPlayImage 128"}));
    EXPECT_TRUE(d.Extended()->active());
    EXPECT_EQ(ReadLayout().monitors, 2);
    d.client->ClearCalls();
    ASSERT_TRUE(d.Menu().OnMenuCommand(2020));
    EXPECT_EQ(
        d.client->CallsOf({"SetScreenCapture", "StopPlayImage", "StartPlayImage"}),
        (std::vector<std::string>{"SetScreenCapture 0", "StopPlayImage", "StartPlayImage 128"}));
    EXPECT_FALSE(d.Extended()->active());
    EXPECT_EQ(ReadLayout().monitors, 1);
  };
  bar.DoModal();
  beamora::ui::SetWindowBackend(nullptr);
  EXPECT_TRUE(probed);
  EXPECT_TRUE(bar.shown.empty());
}

TEST_F(ExtendedScreenTest, TwoDisplaysAlreadyChangeNothing) {
  RunXrandr({"--addmode", "DUMMY1", "1024x768"});
  RunXrandr({"--output", "DUMMY1", "--mode", "1024x768", "--left-of", "DUMMY0"});
  ASSERT_EQ(ReadLayout().monitors, 2);
  const Layout before = ReadLayout();
  MirrorDriverControl control(18, DisplayTopology::Instance());
  ASSERT_TRUE(control.Detect());
  EXPECT_TRUE(control.twoDisplays());
  EXPECT_EQ(control.CountDisplays(), 1);
  EXPECT_EQ(control.Activate(), 0);
  const Layout after = ReadLayout();
  EXPECT_EQ(after.monitors, 2);
  EXPECT_EQ(after.extended, before.extended);
  EXPECT_FALSE(DisplayTopology::Instance().IsAttached());
  // The user's second display is reported, never turned off.
  EXPECT_EQ(control.FindExtendedDisplay(), 2);
  EXPECT_EQ(control.Deactivate(), 0);
  EXPECT_EQ(ReadLayout().monitors, 2);
}

TEST_F(ExtendedScreenTest, AnOutputTheUserTurnedOffReadsZeroAndIsForgotten) {
  DisplayTopology& topology = DisplayTopology::Instance();
  ASSERT_TRUE(topology.AttachExtendedScreen());
  RunXrandr({"--output", "DUMMY1", "--off"});
  EXPECT_EQ(topology.FindExtendedDisplayNumber(), 0);
  EXPECT_FALSE(topology.IsAttached());
  EXPECT_EQ(ReadLayout().dummy1Modes, 0);
}

TEST_F(ExtendedScreenTest, TheNextStartDetachesWhatAKilledRunLeftAttached) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    const char ok = DisplayTopology::Instance().AttachExtendedScreen() ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(ok, '1');
  ASSERT_EQ(ReadLayout().monitors, 2);

  EXPECT_TRUE(DisplayTopology::Instance().RecoverAfterCrash());
  const Layout after = ReadLayout();
  EXPECT_EQ(after.monitors, 1);
  EXPECT_EQ(after.primaryMode, "1024x768+0+0");
  EXPECT_EQ(after.dummy1Modes, 0);
  EXPECT_FALSE(DisplayTopology::Instance().RecoverAfterCrash());
}

TEST_F(ExtendedScreenTest, RecoveryNeverTurnsOffThePrimary) {
  // A stale or forged note naming the primary output turns nothing off.
  std::ofstream(DisplayTopology::NoteFile()) << server_->display() << "\nDUMMY0\n0\n";
  EXPECT_FALSE(DisplayTopology::Instance().RecoverAfterCrash());
  EXPECT_EQ(ReadLayout().primaryMode, "1024x768+0+0");
}

// The test's own Xvfb has no virtual output: nothing to attach and nothing changes.
TEST(ExtendedScreenXvfb, NoFreeVirtualOutputFailsAndChangesNothing) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  ScopedEnv display("DISPLAY", nullptr);
  beamora::test::XServer server;
  std::string why;
  if (!server.Start(800, 600, false, &why)) GTEST_SKIP() << why;
  DisplayTopology& topology = DisplayTopology::Instance();
  ASSERT_TRUE(topology.Available());
  const auto before = topology.ListSources();
  MirrorDriverControl control(18, topology);
  ASSERT_TRUE(control.Detect());
  EXPECT_EQ(control.Activate(), kEFail);
  EXPECT_FALSE(topology.IsAttached());
  EXPECT_EQ(topology.ListSources().size(), before.size());
  EXPECT_EQ(topology.CountActiveDisplays(), 1);
  EXPECT_FALSE(std::filesystem::exists(DisplayTopology::NoteFile()));
}

// Spanview on a plain Xvfb of the test's own (no virtual output), with a runtime folder of its own.
class SpanviewXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Start(800, 600, false, &why)) GTEST_SKIP() << why;
  }
  TempDir runtime_;
  ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  ScopedEnv display_{"DISPLAY", nullptr};
  beamora::test::XServer server_;
};

// No virtual output: no driver, so the extended screen is not offered on older systems either.
TEST_F(SpanviewXvfb, WithoutAVirtualOutputIsNoDriver) {
  MirrorDriverControl control(14, DisplayTopology::Instance());
  ASSERT_TRUE(control.Init((beamora::test::BinaryDir() / "lib").string()));
  EXPECT_FALSE(control.Detect());
  EXPECT_FALSE(control.driverPresent());
  EXPECT_EQ(control.Activate(), kEFail);
  EXPECT_EQ(DisplayTopology::Instance().CountActiveDisplays(), 1);
}

// Spanview builds the RandR code in and keeps its connection's X errors as the program does; once
// it is unloaded, an X error on any connection must still find a handler that is there.
TEST_F(SpanviewXvfb, XErrorsAfterItWasUnloadedStillReachTheirConnection) {
  Display* dpy = XOpenDisplay(server_.name().c_str());
  ASSERT_NE(dpy, nullptr);
  beamora::ui::WatchXErrors(dpy);
  {
    MirrorDriverControl control(14, DisplayTopology::Instance());
    ASSERT_TRUE(control.Init((beamora::test::BinaryDir() / "lib").string()));
    EXPECT_FALSE(control.Detect());
  }
  XFreePixmap(dpy, 0x1FFFFF);  // no such pixmap
  XSync(dpy, False);
  EXPECT_EQ(beamora::ui::TakeXError(dpy), BadPixmap);
  beamora::ui::CloseWatchedXDisplay(dpy);
}

TEST(ExtendedScreen, OldSystemsAndUnknownCodesAreRefused) {
  MirrorDriverControl control(9, DisplayTopology::Instance());
  EXPECT_FALSE(control.Init("/nonexistent"));
  EXPECT_FALSE(control.Detect());
  EXPECT_EQ(control.Activate(), kEFail);
  EXPECT_EQ(control.Deactivate(), kEFail);
  EXPECT_FALSE(DisplayTopology::IsVirtualOutputName("HDMI-1"));
  EXPECT_FALSE(DisplayTopology::IsVirtualOutputName("eDP-1"));
  EXPECT_TRUE(DisplayTopology::IsVirtualOutputName("VIRTUAL1"));
  EXPECT_TRUE(DisplayTopology::IsVirtualOutputName("DUMMY3"));
}

TEST(ExtendedScreen, DriverVersionComparesByNumber) {
  struct Case {
    const char* installed;
    bool ok;
  } const cases[] = {{"1.0.2.1", true}, {"1.0.3.0", true},  {"1.0.10.0", true},
                     {"2", true},       {"1.0.2", false},   {"1.0.1.9", false},
                     {"", false},       {"1.0.x.1", false}, {"1..2.1", false}};
  for (const Case& c : cases)
    EXPECT_EQ(DriverVersionAtLeast(c.installed, "1.0.2.1"), c.ok) << c.installed;
}

}  // namespace
