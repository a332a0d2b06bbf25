// The bar's play controls on a real X server of the test's own, over a recording client: the
// click dispatcher's guards, the presentation actions' calls, the sliders clicked with xdotool,
// the on-screen login code shown twice, the display-change restart, and Make Plivon Token.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "CKVButton.h"
#include "ChildProgram.h"
#include "MainBarCanvas.h"
#include "MainBarX11Fixture.h"
#include "MainDlg.h"
#include "MainWindowEvents.h"
#include "MenuCommands.h"
#include "PlayControls.h"
#include "PresentationFieldsTestApi.h"
#include "PresentationState.h"
#include "ProbedMainDlg.h"
#include "ReceiverModel.h"
#include "RecordingClient.h"
#include "ScriptedMenuPrompts.h"
#include "ScriptedPrompts.h"
#include "SenderSettings.h"
#include "TestEnv.h"
#include "XvfbServer.h"
#include "beamora/desktop/FileChooser.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;
namespace fs = std::filesystem;
using beamora::sender::ui::CKVin;

// The scripted open-file dialog, noting for each request whether its owner window took input
// while it was open; it lets the owner draw once, as a dialog does while the user looks.
class WatchedChooser : public beamora::desktop::ScriptedFileChooser {
 public:
  WatchedChooser(std::vector<std::optional<std::string>> answers, const bui::HWND& owner)
      : ScriptedFileChooser(std::move(answers)), owner_(owner) {}
  std::vector<bool> ownerEnabled;
  int ChooseOpenFile(const beamora::desktop::FileRequest& request, std::string* path) override {
    ownerEnabled.push_back(bui::IsWindowEnabled(owner_));
    if (request.idle) request.idle();
    return ScriptedFileChooser::ChooseOpenFile(request, path);
  }

 private:
  const bui::HWND& owner_;
};

// The bar with a recording client and scripted dialogs.
class PlayMainDlg : public ProbedMainDlg<PlayMainDlg> {
 public:
  std::vector<std::string> shown;  // messages, menus and questions, in order
  std::vector<std::optional<std::string>> picks;
  WatchedChooser* chooser = nullptr;  // made at the first pick
  bool confirm = true;

  PlayMainDlg() {
    UsePromptsFactory([this](PromptsHost& host) {
      auto prompts = std::make_unique<ScriptedPrompts>(host);
      prompts->message = [this](bui::UINT title, bui::UINT text) {
        shown.push_back("message " + std::to_string(title) + " " + std::to_string(text));
      };
      prompts->confirmExit = [this] {
        shown.push_back("confirm");
        return confirm;
      };
      return prompts;
    });
    auto prompts =
        std::make_unique<ScriptedMenuPrompts>(std::make_unique<WindowMenuPrompts>(*this));
    prompts->popupMenu = [this] { shown.push_back("menu"); };
    UseMenuPrompts(std::move(prompts));
    UseFileChooserFactory([this] {
      auto c = std::make_unique<WatchedChooser>(picks, m_hWnd);
      chooser = c.get();
      return c;
    });
  }
};

// The calls that change what the receiver does.
std::vector<std::string> Commands(RecordingClient& c) {
  return c.CallsOf({"StartPlayImage", "StopPlayImage", "PausePlayImage", "StopVideoFile",
                    "PauseResumeVideoFile", "MuteUnmuteVolume", "SetVolLevel", "SeekVideoFile",
                    "Logout", "PlayVideoFileW", "PlayAudioFileW", "SetPreBufTime"});
}

using beamora::test::ReadFileText;

class MainDlgPlayX11Test : public MainBarX11Fixture {
 protected:
  // Until done holds or two seconds passed, serving the window's messages meanwhile.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Settle();
    }
    return true;
  }
  std::string Run(const std::vector<std::string>& argv) {
    int status = 0;
    std::string out = beamora::test::RunProgram(argv, &status);
    EXPECT_EQ(status, 0) << argv[0] << ": " << out;
    return out;
  }
  // A press and release of the first button at (x, y) of the bar's client area.
  void ClickAt(PlayMainDlg& d, int x, int y) {
    bui::RECT r;
    bui::GetWindowRect(d.m_hWnd, &r);
    Run({"xdotool", "mousemove", std::to_string(r.left + x), std::to_string(r.top + y), "click",
         "1"});
  }
  // The bar in its streaming view, playing a 100 s file, drawn and on the screen.
  void ShowPlayingBar(PlayMainDlg& d) {
    d.client->SetResult("GetStatus", 3);
    d.Model().SetViews(false, true);
    d.Play().streamingView = 1;
    d.Play().Fields().MediaChosen(100, false);
    d.ShowPanel(kViewPresentation);
    d.ShowPanel(kViewStreaming);
    d.Redraw();
    Settle();
  }
  // The strips of the volume bar (1) and the time bar (2): each with the whole way of its ball
  // and what lies around it, so a drag step draws no more.
  static constexpr bui::RECT kBarStrips[] = {{170, 11, 216, 42}, {26, 38, 216, 64}};
  // An area's pixels (without alpha), row by row.
  static std::vector<uint32_t> Pixels(const std::shared_ptr<bui::Surface>& s,
                                      const bui::RECT& area) {
    s->Flush();
    std::vector<uint32_t> out;
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x) out.push_back(s->Row(y)[x] & 0xFFFFFF);
    return out;
  }
  bool RunBar(const std::function<void(PlayMainDlg&)>& probe,
              const std::function<void(PlayMainDlg&)>& prepare = nullptr) {
    PlayMainDlg dlg;
    if (prepare) prepare(dlg);
    bool probed = false;
    dlg.probe = [&](PlayMainDlg& d) {
      probed = true;
      Settle();
      d.client->ClearCalls();
      probe(d);
    };
    dlg.DoModal();
    return probed;
  }
};

// Each control under each guard: the calls reaching the client, the state word, and -1 with
// nothing changed while the play guard holds.
TEST_F(MainDlgPlayX11Test, DispatcherCallsTheClientOnlyWhenNoGuardHolds) {
  enum Guard { kFree, kPlayGuard, kNotReady, kBusy, kPending };
  struct Case {
    uint32_t id;
    Guard guard;
    int status;  // GetStatus
    uint32_t state;
    std::vector<std::string> calls;
    std::vector<std::string> shown;
    uint32_t stateAfter;
  };
  const std::vector<std::string> none;
  const Case cases[] = {
      {10054, kFree, 0, 0x800000, {"StopPlayImage", "StartPlayImage 128"}, {}, 0x80840000},
      {10054,
       kFree,
       0,
       0x804000,
       {"StopPlayImage", "MuteUnmuteVolume", "StartPlayImage 128"},
       {},
       0x80840000},
      {10054, kPlayGuard, 0, 0x800000, none, {}, 0x800000},
      {10054, kNotReady, 0, 0x800000, none, {}, 0x800000},
      {10054, kBusy, 0, 0x800000, none, {}, 0x800000},
      {10054, kPending, 0, 0x800000, none, {}, 0x800000},
      {10055, kFree, 1, 0x80840000, {"StopPlayImage"}, {}, 0x80800000},
      {10055, kBusy, 1, 0x80840000, none, {}, 0x80840000},
      {10043, kFree, 3, 0x80001000, {"PauseResumeVideoFile"}, {}, 0x80002000},
      {10042, kFree, 4, 0x80002000, {"PauseResumeVideoFile"}, {}, 0x80001000},
      {10042, kPending, 4, 0x80002000, none, {}, 0x80002000},
      {10045, kFree, 3, 0x80001000, {"StopVideoFile", "SetVolLevel 0"}, {}, 0x80010000},
      {10046, kFree, 3, 0x80001000, {"MuteUnmuteVolume"}, {}, 0x80005000},
      {10046, kNotReady, 3, 0x80001000, none, {}, 0x80001000},
      // The open-file button with the dialog cancelled: nothing is played.
      {10044, kFree, 0, 0x80010000, none, {}, 0x80010000},
      {10009, kFree, 0, 0x800000, none, {"menu"}, 0x800000},
      {10009, kPlayGuard, 0, 0x800000, none, {}, 0x800000},
      {10053, kPlayGuard, 1, 0x80840000, none, {}, 0x80840000},
  };
  EXPECT_TRUE(RunBar([&](PlayMainDlg& d) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.id) + " guard " + std::to_string(c.guard));
      CKVin* control = d.Canvas().FindControl(c.id);
      ASSERT_NE(control, nullptr);
      PresentationFieldsTestApi::SetWord(d.Play().Fields(), c.state);
      d.client->SetResult("GetStatus", c.status);
      d.client->SetResult("IsBusy", c.guard == kBusy);
      d.Events().OnTimer(kTimerPlayGuard);
      if (c.guard == kPlayGuard) d.Events().HoldPlayGuard();
      d.Play().ready = c.guard == kNotReady ? 0 : 1;
      d.Play().actionPending = c.guard == kPending;
      d.shown.clear();
      d.client->ClearCalls();
      const int result = d.Play().DispatchClick(0, *control);
      EXPECT_EQ(result, c.guard == kPlayGuard ? -1 : 0);
      if (c.guard == kPlayGuard) {
        EXPECT_TRUE(d.client->Calls().empty());
      }
      std::vector<std::string> calls;
      for (const std::string& line : Commands(*d.client))
        if (line.rfind("StartPlayImage", 0) == 0 || line.rfind("StopPlayImage", 0) == 0 ||
            line.rfind("MuteUnmute", 0) == 0 || line.rfind("PauseResume", 0) == 0 ||
            line.rfind("StopVideo", 0) == 0 || line.rfind("SetVolLevel", 0) == 0 ||
            line.rfind("PlayVideo", 0) == 0)
          calls.push_back(line);
      EXPECT_EQ(calls, c.calls);
      EXPECT_EQ(d.shown, c.shown);
      EXPECT_EQ(d.Play().Fields().state().word(), c.stateAfter);
      // Each started action ends with the buttons free again.
      if (c.guard != kNotReady) {
        EXPECT_EQ(d.Play().ready, 1);
      }
      d.Events().OnTimer(kTimerPlayGuard);
    }
  }));
}

// The open-file dialog is the bar's modal dialog: it is given the bar's X window as its owner,
// the bar takes no input while it is open and takes it again after a cancel as after a choice.
TEST_F(MainDlgPlayX11Test, TheOpenFileDialogIsOwnedByTheBar) {
  EXPECT_TRUE(RunBar(
      [&](PlayMainDlg& d) {
        char owner[32];
        std::snprintf(owner, sizeof owner, "x11:%lx", backend_->XWindowOf(d.m_hWnd));
        for (int pick = 0; pick < 2; ++pick) {
          SCOPED_TRACE(pick == 0 ? "cancelled" : "chosen");
          d.Play().PickMediaFile();
          ASSERT_NE(d.chooser, nullptr);
          ASSERT_EQ(d.chooser->requests().size(), static_cast<size_t>(pick + 1));
          EXPECT_EQ(d.chooser->requests().back().parent, owner);
          EXPECT_FALSE(d.chooser->ownerEnabled.back()) << "the bar took input under its dialog";
          EXPECT_TRUE(bui::IsWindowEnabled(d.m_hWnd));
        }
      },
      [&](PlayMainDlg& d) {
        d.picks = {std::nullopt, (data_.path() / "clip.mp4").string()};
      }));
}

// Pause and resume in split position 3; the video-mode switch while presenting in 3 restarts
// there and writes SpeedyMode; a failed resume keeps the pause and says so.
TEST_F(MainDlgPlayX11Test, PauseResumeAndModeSwitchKeepTheSplitPosition) {
  EXPECT_TRUE(RunBar([&](PlayMainDlg& d) {
    RecordingClient& c = *d.client;
    d.Play().Fields().MarkConnected();
    d.Play().StartPresentation(3);
    EXPECT_EQ(d.Play().Fields().state().word(), 0x80900000u);
    c.ClearCalls();
    EXPECT_EQ(d.Play().Actions().PauseResumePresentation(), 0);
    EXPECT_EQ(d.Play().Fields().state().word(), 0x80920000u);
    c.SetResult("StartPlayImage", 1);
    EXPECT_EQ(d.Play().Actions().PauseResumePresentation(), 1);
    EXPECT_EQ(d.Play().Fields().state().word(), 0x80900000u);
    EXPECT_EQ(Commands(c), (std::vector<std::string>{"PausePlayImage", "StartPlayImage 3"}));

    // A resume the receiver refuses: the error is shown, the bar stays paused.
    d.Play().Actions().PauseResumePresentation();
    c.SetResult("StartPlayImage", -1);
    c.SetResult("GetErrorCode", -6528301);
    d.shown.clear();
    d.Play().Actions().PauseResumePresentation();
    EXPECT_EQ(d.Play().Fields().state().word() & PresentationState::kPaused,
              PresentationState::kPaused);
    c.SetResult("StartPlayImage", 0);
    d.Play().Actions().PauseResumePresentation();

    // Video mode off while presenting in 3 (no question asked: AirProofQuestion is false).
    d.Play().Fields().SetVideoMode(true);
    c.SetResult("GetStatus", 1);
    c.SetResult("GetPlayPosition", 3);
    c.ClearCalls();
    d.Play().ToggleVideoMode();
    EXPECT_EQ(Commands(c),
              (std::vector<std::string>{"StopPlayImage", "SetPreBufTime 0", "StartPlayImage 3"}));
    EXPECT_FALSE(d.Play().Fields().videoMode());
    EXPECT_EQ(d.settings()->ReadSetting(L"SpeedyMode"), L"false");
    d.Play().ToggleVideoMode();
    EXPECT_EQ(d.settings()->ReadSetting(L"SpeedyMode"), L"true");
  }));
}

// The two bars clicked where a person would: the volume at x0 + 16 sends half the receiver's
// maximum, at x0 + 36 nothing; the time bar at 90 of a 100 s file seeks 50 s, and nothing
// without a playing file or a duration; a refused seek keeps the position.
TEST_F(MainDlgPlayX11Test, SliderClicksSendVolumeAndSeek) {
  constexpr int kVolumeX = 176, kVolumeY = 26, kTimeX = 32, kTimeY = 53;
  EXPECT_TRUE(RunBar([&](PlayMainDlg& d) {
    RecordingClient& c = *d.client;
    d.Model().SetViews(false, true);
    d.Play().streamingView = 1;
    d.Play().Fields().SetVolumePosition(
        0);  // the ball sits at the bar's start, away from the clicks
    // As a person gets there: the presentation view hides the search picture's images.
    d.ShowPanel(kViewPresentation);
    d.ShowPanel(kViewStreaming);
    d.Redraw();
    Settle();
    c.SetResult("GetMaxVolLevel", 100);
    c.ClearCalls();
    ClickAt(d, kVolumeX + 16, kVolumeY);
    ASSERT_TRUE(PumpUntil([&] { return !c.CallsOf("SetVolLevel").empty(); }));
    EXPECT_EQ(c.CallsOf("SetVolLevel"), std::vector<std::string>{"SetVolLevel 50"});
    EXPECT_EQ(d.Play().Fields().volumePosition(), 16);
    c.ClearCalls();
    ClickAt(d, kVolumeX + 36, kVolumeY);
    bool first = true;

    struct Case {
      int status;
      int duration;
      int seekResult;
      std::vector<std::string> seeks;
      float position;
    };
    const Case cases[] = {
        {3, 100, 0, {"SeekVideoFile 50"}, 86.0f},
        {3, 100, -1, {"SeekVideoFile 50"}, 7.0f},
        {1, 100, 0, {}, 7.0f},
        {3, 0, 0, {}, 7.0f},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(std::to_string(k.status) + " " + std::to_string(k.duration) + " " +
                   std::to_string(k.seekResult));
      c.SetResult("GetStatus", k.status);
      c.SetResult("SeekVideoFile", k.seekResult);
      d.Play().Fields().MediaChosen(k.duration, false);
      d.Play().Fields().MoveTimeBar(7.0f);
      if (!first) c.ClearCalls();
      ClickAt(d, kTimeX + 90, kTimeY);
      // The release has been handled once the bar asked for the client's status.
      ASSERT_TRUE(PumpUntil([&] { return !c.CallsOf("GetStatus").empty(); }));
      Settle();
      // The volume click at x0 + 36 came before and sent nothing.
      if (first) {
        EXPECT_TRUE(c.CallsOf("SetVolLevel").empty());
      }
      first = false;
      EXPECT_EQ(c.CallsOf("SeekVideoFile"), k.seeks);
      EXPECT_EQ(d.Play().Fields().progress(), k.position);
    }
  }));
}

// A drag step draws only the strip of its bar, from a kept picture of what lies beneath: after
// every step, also after the button beside the bar drew itself anew, the strip's pixels are those
// a full redraw gives, and the window shows them.
TEST_F(MainDlgPlayX11Test, DragStepsDrawWhatAFullRedrawDraws) {
  EXPECT_TRUE(RunBar([&](PlayMainDlg& d) {
    ShowPlayingBar(d);
    bui::RECT area{};
    auto pixels = [&](const std::shared_ptr<bui::Surface>& s) { return Pixels(s, area); };
    auto back = bui::GetDCSurface(d.Canvas().BackBuffer());
    auto window = bui::GetWindowSurface(d.m_hWnd);
    ASSERT_TRUE(back && window);
    CKVin* volumeButton = d.Canvas().FindControl(10046);
    ASSERT_NE(volumeButton, nullptr);
    struct Step {
      int which, position;
      bool hoverBeside;  // the volume button beside the bar draws itself hovered first
    };
    const Step steps[] = {{1, 20, false}, {1, 5, false},  {1, 32, true},  {2, 90, false},
                          {1, 0, false},  {2, 180, true}, {1, 16, false}, {2, 0, false}};
    int n = 0;
    for (const Step& k : steps) {
      SCOPED_TRACE("step " + std::to_string(n++));
      if (k.hoverBeside) {
        auto* b = dynamic_cast<beamora::sender::ui::CKVButton*>(volumeButton);
        ASSERT_NE(b, nullptr);
        b->SetState(b->m_nState == 1 ? 0 : 1);
      }
      area = kBarStrips[k.which - 1];
      if (k.which == 1)
        d.Play().OnVideoVolumeScroll(k.position);
      else
        d.Play().OnVideoTimeScroll(k.position);
      const std::vector<uint32_t> stepped = pixels(back);
      EXPECT_EQ(pixels(window), stepped) << "the window shows what the step drew";
      d.Canvas().RedrawControls();
      EXPECT_EQ(stepped, pixels(back)) << "the step and a full redraw differ";
    }
  }));
}

// A drag one pixel a step, both ways, and a few jumps, with no other drawing between the steps,
// so each step draws only what changed since the one before: after every step the window shows
// the bar's strip as the back buffer holds it, and a full redraw at that value gives the same.
TEST_F(MainDlgPlayX11Test, DragStepsOnePixelApartDrawWhatAFullRedrawDraws) {
  EXPECT_TRUE(RunBar([&](PlayMainDlg& d) {
    d.Play().Fields().SetVolumePosition(0);
    d.Play().Fields().MoveTimeBar(0.0f);
    ShowPlayingBar(d);
    auto back = bui::GetDCSurface(d.Canvas().BackBuffer());
    auto window = bui::GetWindowSurface(d.m_hWnd);
    ASSERT_TRUE(back && window);
    auto pixels = [](const std::shared_ptr<bui::Surface>& s, const bui::RECT& area) {
      return Pixels(s, area);
    };
    // Where two pictures of an area differ: the first pixel and how many, or nothing.
    auto Difference = [](const bui::RECT& area, const std::vector<uint32_t>& a,
                         const std::vector<uint32_t>& b) -> std::string {
      const int w = area.right - area.left;
      std::string first;
      int count = 0;
      for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (!count++) {
          char text[96];
          std::snprintf(text, sizeof text, "(%d, %d): %06x, not %06x",
                        area.left + static_cast<int>(i) % w, area.top + static_cast<int>(i) / w,
                        b[i], a[i]);
          first = text;
        }
      }
      if (a.size() != b.size()) return "sizes differ";
      return count ? first + " and " + std::to_string(count - 1) + " more" : "";
    };
    struct Drag {
      int which;
      std::vector<int> positions;
    };
    auto run = [](int from, int to) {
      std::vector<int> out;
      for (int p = from;; p += from < to ? 1 : -1) {
        out.push_back(p);
        if (p == to) break;
      }
      return out;
    };
    std::vector<Drag> drags = {{1, run(0, 33)},  {1, run(32, 0)},    {1, {20, 5, 6, 31, 0}},
                               {2, run(0, 180)}, {2, run(179, 150)}, {2, {90, 3, 4, 177, 0}}};
    for (const Drag& drag : drags) {
      const bui::RECT& strip = kBarStrips[drag.which - 1];
      std::vector<std::vector<uint32_t>> stepped;
      for (int p : drag.positions) {
        if (drag.which == 1)
          d.Play().OnVideoVolumeScroll(p);
        else
          d.Play().OnVideoTimeScroll(p);
        stepped.push_back(pixels(back, strip));
        ASSERT_EQ(Difference(strip, pixels(window, strip), stepped.back()), "")
            << "bar " << drag.which << " at " << p << ": the window shows what the step drew";
      }
      // Full redraws only now: each one makes the next step draw its whole strip anew.
      for (size_t i = 0; i < drag.positions.size(); ++i) {
        const int p = drag.positions[i];
        if (drag.which == 1)
          d.Play().Fields().SetVolumePosition(p);
        else
          d.Play().Fields().MoveTimeBar(static_cast<float>(p));
        d.Canvas().RedrawControls();
        ASSERT_EQ(Difference(strip, pixels(back, strip), stepped[i]), "")
            << "bar " << drag.which << " at " << p << ": the step and a full redraw differ";
      }
    }
  }));
}

// The on-screen code shown twice leaves one window; the built-in code and an empty one show
// none; a display change restarts a running presentation where it was, paused when it was.
// A button's state is drawn over the state shown before it: after the mouse has passed over a
// button a few times, the bar must look as it did, with no rim grown brighter.
TEST_F(MainDlgPlayX11Test, ButtonsLookAsBeforeOnceTheMouseHasPassedOverThem) {
  EXPECT_TRUE(RunBar([&](PlayMainDlg& d) {
    const struct {
      int view;
      std::vector<uint32_t> buttons;
    } views[] = {{kViewPresentation, {10054, 10009, 10010, 10011}},
                 {kViewStreaming, {10042, 10045, 10044, 10046}}};
    auto back = bui::GetDCSurface(d.Canvas().BackBuffer());
    ASSERT_TRUE(back);
    const bui::RECT bar{0, 0, 238, 64};
    for (const auto& v : views) {
      d.Model().SetViews(false, true);
      d.ShowPanel(v.view);
      d.Redraw();
      Settle();
      const std::vector<uint32_t> before = Pixels(back, bar);
      for (uint32_t id : v.buttons) {
        SCOPED_TRACE("button " + std::to_string(id));
        auto* b = dynamic_cast<beamora::sender::ui::CKVButton*>(d.Canvas().FindControl(id));
        ASSERT_NE(b, nullptr);
        for (int pass = 0; pass < 3; ++pass) {
          b->SetState(1);
          b->SetState(0);
        }
        const std::vector<uint32_t> after = Pixels(back, bar);
        size_t differ = 0;
        for (size_t i = 0; i < before.size(); ++i) differ += before[i] != after[i];
        EXPECT_EQ(differ, 0u);
      }
    }
  }));
}

TEST_F(MainDlgPlayX11Test, OnScreenCodeAndDisplayChange) {
  EXPECT_TRUE(RunBar([&](PlayMainDlg& d) {
    d.Play().ShowLoginCodeWindow(L"4821");
    d.Play().ShowLoginCodeWindow(L"4822");
    Settle();
    const std::string found = Run({"xdotool", "search", "--class", "dedovidedavu"});
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found;
    EXPECT_EQ(d.Play().OnScreenWindow().code(), L"4822");
    d.Play().CloseLoginCodeWindow();
    d.Play().ShowLoginCodeWindow(L"3170");
    d.Play().ShowLoginCodeWindow(L"");
    EXPECT_EQ(d.Play().OnScreenWindow().hwnd(), nullptr);
    EXPECT_EQ(d.Play().OnScreenWindow().Close(), 0);

    RecordingClient& c = *d.client;
    c.SetResult("GetPlayPosition", 3);
    for (const auto& [status, calls] : std::vector<std::pair<int, std::vector<std::string>>>{
             {1, {"StopPlayImage", "StartPlayImage 3"}},
             {2, {"StopPlayImage", "StartPlayImage 3", "PausePlayImage"}},
             {3, {}},
         }) {
      c.SetResult("GetStatus", status);
      c.ClearCalls();
      bui::SendMessage(d.m_hWnd, bui::WM_DISPLAYCHANGE, 24, 0);
      EXPECT_EQ(Commands(c), calls) << status;
    }
    // While the extended screen's source is switched the change is left alone.
    c.SetResult("GetStatus", 1);
    c.ClearCalls();
    d.Play().displaySwitch = 1;
    d.Play().OnDisplayChange(1280, 1024);
    EXPECT_TRUE(Commands(c).empty());
    d.Play().displaySwitch = 0;
    // The notice of a size a switch made itself is taken once; the next change restarts.
    d.Play().ExpectOwnDisplayChange(2560, 1024);
    d.Play().OnDisplayChange(2560, 1024);
    EXPECT_TRUE(Commands(c).empty());
    d.Play().OnDisplayChange(2560, 1024);
    EXPECT_EQ(Commands(c), (std::vector<std::string>{"StopPlayImage", "StartPlayImage 3"}));
  }));
}

// "Make Plivon Token" starts fobwriter from the program's folder with the program's name, and
// leaves the current folder alone.
TEST_F(MainDlgPlayX11Test, MakeTokenStartsFobwriterWithTheProgramsName) {
  const fs::path record = data_.path() / "fobwriter.txt";
  beamora::test::ScopedEnv env{"FOBWRITER_RECORD", record.c_str()};
  const fs::path before = fs::current_path();
  // The program folder is the test program's: the stand-in is put beside it for the run.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path beside = self.parent_path() / "fobwriter";
  fs::copy_file(beamora::test::BinaryDir() / "bin" / "fobwriter", beside,
                fs::copy_options::overwrite_existing);
  EXPECT_TRUE(RunBar([&](PlayMainDlg& d) {
    d.Menu().OnMakeToken();
    EXPECT_TRUE(PumpUntil([&] { return fs::exists(record) && !ReadFileText(record).empty(); }));
  }));
  fs::remove(beside);
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_EQ(ReadFileText(record), before.string() + "\t" + self.stem().string() + "\n");
}

// Xvnc, unlike Xvfb, changes its screen size on a RandR request.
class Xvnc {
 public:
  Xvnc()
      : program_({"Xvnc", "-displayfd", "1", "-geometry", "1024x768", "-depth", "24",
                  "-SecurityTypes", "None", "-rfbport", "-1", "-nolisten", "tcp"}) {
    if (!program_.started()) return;
    if (auto number = program_.WaitLine("", std::chrono::seconds(20)); number && !number->empty())
      display_ = ":" + *number;
  }
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  beamora::test::ChildProgram program_;
  std::string display_;
};

// "xrandr -s" while presenting in split position 3 restarts the presentation there; while paused
// it restarts and pauses again.
TEST(MainDlgPlayRandrTest, AScreenSizeChangeRestartsWhereThePresentationWas) {
  Xvnc xvnc;
  if (!xvnc.ok()) GTEST_SKIP() << "Xvnc (tigervnc-standalone-server) did not start";
  beamora::test::TempDir data;
  beamora::test::ScopedEnv xdg{"XDG_DATA_HOME", data.path().c_str()};
  beamora::test::TempDir runtime;
  beamora::test::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  beamora::test::ScopedEnv firewall{"PORTWARDEN_RECORD", (data.path() / "pw.txt").c_str()};
  auto backend = bui::X11Backend::Open(xvnc.display().c_str());
  ASSERT_TRUE(backend);
  bui::SetWindowBackend(backend.get());
  bui::InitCommonControls();
  bui::skin::RegisterDefaultSkin();
  {
    PlayMainDlg dlg;
    bool probed = false;
    dlg.probe = [&](PlayMainDlg& d) {
      probed = true;
      RecordingClient& c = *d.client;
      c.SetResult("GetPlayPosition", 3);
      const struct {
        int status;
        const char* size;
        std::vector<std::string> calls;
      } cases[] = {
          {1, "800x600", {"StopPlayImage", "StartPlayImage 3"}},
          {2, "1024x768", {"StopPlayImage", "StartPlayImage 3", "PausePlayImage"}},
      };
      for (const auto& k : cases) {
        c.SetResult("GetStatus", k.status);
        c.ClearCalls();
        int status = 0;
        beamora::test::RunProgram({"xrandr", "-d", xvnc.display(), "-s", k.size}, &status);
        EXPECT_EQ(status, 0) << k.size;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Commands(c).size() < k.calls.size() && std::chrono::steady_clock::now() < end) {
          bui::PumpAllMessages();
          backend->Flush();
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(Commands(c), k.calls) << k.size;
      }
    };
    dlg.DoModal();
    EXPECT_TRUE(probed);
  }
  bui::SetWindowBackend(nullptr);
  backend.reset();
}

}  // namespace
}  // namespace beamora::sender
