// The main window's client events and timers on a window of the test's own, on the fake clock:
// what each event and tick asks of the window and of the client, and that events raised on
// another thread are handled on the window's thread in order.
#include "MainWindowEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "RecordingClient.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Wnd.h"

namespace {

namespace ui = beamora::ui;
namespace base = beamora::base;

// The recording client, with a last error the test chooses.
class Client : public RecordingClient {
 public:
  int GetErrorCode() const override { return error; }
  int error = 0;
};

// The window: records what the events ask of it, one line each, with the thread that asked.
class TestWindow : public ui::CWnd, public MainWindowView {
 public:
  // The initializer hands `events` a reference to `play` before the body runs; this is sound only
  // because `play` is declared above `events` and so is constructed first. Swapping the two
  // declarations would give the events an unconstructed record.
  TestWindow() : events(*this, play) {
    // The 238 x 64 rectangle is the main bar's size. A failed creation is reported but does not
    // stop the test, so later checks fail instead.
    EXPECT_TRUE(CreateEx(0, nullptr, L"events", 0, ui::RECT{0, 0, 238, 64}, nullptr, 0));
  }
  ~TestWindow() override { DestroyWindow(); }

  ui::HWND Window() const override { return m_hWnd; }
  int ClientAudioMode() const override { return audioMode; }
  void StartAudioSwitch() override { Note("audio switch"); }
  void ShowPanel(int view) override { Note("panel " + std::to_string(view)); }
  void UpdatePlayButtons() override { Note("buttons"); }
  void Redraw() override { Note("redraw"); }
  void Invalidate() override { Note("invalidate"); }
  // Notes the message, then pumps, as a modal box would. Events already queued, such as a second
  // `OnConnectClose`, are therefore handled while the first one's message is still "showing".
  void ShowMessage(ui::UINT title, ui::UINT text) override {
    Note("message " + std::to_string(title) + " " + std::to_string(text));
    // A message box runs a modal loop: whatever waits is handled meanwhile.
    ui::PumpAllMessages();
  }
  void ShowLowSignalPicture(ui::UINT text) override { Note("low signal " + std::to_string(text)); }
  void CloseLowSignalPicture() override { Note("close low signal"); }
  void CloseOnScreenWindow() override { Note("close on-screen"); }
  void SetVideoVolume(int position) override { Note("volume " + std::to_string(position)); }
  void DrawConnectingFrame(int frame) override { Note("frame " + std::to_string(frame)); }
  void ApplyStartupRegion() override { Note("region"); }
  void ClearClientLogin() override { Note("clear login"); }
  int QuickConnect() override {
    Note("quick connect");
    return quickConnect;
  }
  int StartSearch() override {
    Note("start search");
    return 0;
  }
  void ExitApp() override { Note("exit"); }

  // Counts exact matches only, so "buttons" and "buttons " are different lines.
  int Count(const std::string& line) const {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  beamora::sender::PresentationFields play;
  MainWindowEvents events;
  std::vector<std::string> lines;
  // Kept in step with `lines`: `Note` pushes one id per line, so the first test can check every
  // handled event against the test's own thread.
  std::vector<std::thread::id> threads;
  int audioMode = 0;
  // `QuickConnect` returns this. With the default -1 the startup test expects "start search" to
  // follow "quick connect".
  int quickConnect = -1;
  int stopped = 0;  // presentation-stopped commands

 protected:
  // Client events arrive as `WM_COMMAND` with `kClientEventCommand` in `wParam` and the event in
  // `lParam`. Timers go to `events.OnTimer` first, and only a timer it does not claim falls
  // through to `CWnd`.
  ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
    if (message == ui::WM_COMMAND && wParam == kClientEventCommand) {
      events.OnClientEvent(static_cast<ClientEvent>(lParam));
      return 0;
    }
    // Command 50011 is recorded as "stopped"; it shows up in the first test's expected sequence.
    if (message == ui::WM_COMMAND && wParam == 50011) {
      Note("stopped");
      return 0;
    }
    if (message == ui::WM_TIMER && events.OnTimer(wParam)) return 0;
    return CWnd::WindowProc(message, wParam, lParam);
  }

 private:
  // Pushing the line and the thread id together keeps both vectors the same length and index for
  // index.
  void Note(std::string line) {
    lines.push_back(std::move(line));
    threads.push_back(std::this_thread::get_id());
  }
};

// Members are built in declaration order: the fake clock first, then the client, then the window,
// and they are destroyed in reverse. The clock is therefore in place before the window exists and
// outlives it.
class MainWindowEventsTest : public ::testing::Test {
 protected:
  // Only the fixture's window gets the client here; a test that makes its own `TestWindow` must
  // call `SetClient` itself.
  void SetUp() override { window.events.SetClient(&client); }
  // Posting only queues the event, which is why the first test can raise events from another
  // thread and see nothing until `Pump`.
  void Raise(const wchar_t* name) { MainWindowEvents::Post(window.Window(), name); }
  void Pump() { ui::PumpAllMessages(); }
  // Moves the clock ms on in steps of step, handling what fell due after each.
  void Pass(uint64_t ms, uint64_t step) {
    // A pump follows each step, so a timer due every step fires once per step. If `ms` is not a
    // multiple of `step`, the last step overshoots: `Pass(250, 100)` runs t = 0, 100, 200 and
    // advances 300 ms.
    for (uint64_t t = 0; t < ms; t += step) {
      clock->Advance(step);
      Pump();
    }
  }

  base::ScopedFakeClock clock;
  Client client;
  TestWindow window;
};

TEST_F(MainWindowEventsTest, EventsRaisedOnAnotherThreadAreHandledHereInOrder) {
  client.SetResult("GetPlayPosition", 0x80);
  std::thread network([&] {
    Raise(L"OnStartPlayImage");
    Raise(L"OnChangeValue");
    Raise(L"OnStopPlayImage");
    Raise(L"OnFindingTheDMRByIP");
    // Name matching is case-sensitive, so this fifth raise adds no line; five raises yield the six
    // expected lines.
    Raise(L"onstartplayimage");  // names are exact
  });
  network.join();
  // The network thread has finished, but nothing has been pumped yet, so no event has been
  // handled.
  EXPECT_TRUE(window.lines.empty());
  Pump();
  const std::vector<std::string> expected = {"buttons",    "panel 10029", "redraw",
                                             "invalidate", "stopped",     "buttons"};
  EXPECT_EQ(window.lines, expected);
  for (const auto& id : window.threads) EXPECT_EQ(id, std::this_thread::get_id());
  // This is the same word a start at position 0x80 gives in the next test's table.
  EXPECT_EQ(window.play.state().word(), 0x80040000u);
  EXPECT_EQ(window.events.state().rendererFound, 1);
}

TEST_F(MainWindowEventsTest, StartEventSetsTheStateOfThePositionAndRefreshesFiveTimes) {
  // Each position from 1 to 4 maps to one bit, shifting right from 0x400000; for example 3 gives
  // 0x400000 >> 2 = 0x100000. Position 0x80 gives 0x40000, and an unknown 0x55 leaves only
  // 0x80000000. Each start replaces the previous bit instead of adding to it.
  const std::pair<int, uint32_t> positions[] = {{0x80, 0x80040000}, {1, 0x80400000},
                                                {2, 0x80200000},    {3, 0x80100000},
                                                {4, 0x80080000},    {0x55, 0x80000000}};
  for (const auto& [position, word] : positions) {
    client.SetResult("GetPlayPosition", position);
    Raise(L"OnStartPlayImage");
    Pump();
    EXPECT_EQ(window.play.state().word(), word) << position;
  }
  // Clearing the calls here means only refreshes made by timer ticks are counted below.
  client.ClearCalls();
  EXPECT_EQ(window.events.state().playGuard, 1);
  // Timer 213 every 100 ms: five refreshes, then it stops on the sixth tick.
  Pass(2000, 100);
  EXPECT_EQ(client.CallsOf("RefreshScreenImage").size(), 5u);
  // The play guard ends with timer 209 after 2600 ms.
  EXPECT_EQ(window.events.state().playGuard, 1);
  Pass(600, 100);
  EXPECT_EQ(window.events.state().playGuard, 0);
}

TEST_F(MainWindowEventsTest, StartEventSwitchesAudioOnlyWhereTheSystemDoesNot) {
  window.audioMode = 1;
  // With the client in audio mode 1, OS codes 13 to 15 skip the switch and codes 12 and 0 each
  // make one switch.
  for (const int os : {12, 13, 14, 15, 0}) {
    window.events.SetOsCode(os);
    // Clearing per code means `Count` sees only the start raised for that code.
    window.lines.clear();
    Raise(L"OnStartPlayImage");
    Pump();
    EXPECT_EQ(window.Count("audio switch"), os == 13 || os == 14 || os == 15 ? 0 : 1) << os;
  }
}

TEST_F(MainWindowEventsTest, ConnectCloseTwiceShowsOneMessage) {
  // Both losses are queued before the pump. The second is handled inside the first one's
  // `ShowMessage` pump and shows nothing, and the handled flag is back to 0 once the first
  // finishes.
  Raise(L"OnConnectClose");
  Raise(L"OnConnectClose");
  Pump();
  EXPECT_EQ(window.Count("message 65292 65381"), 1);
  EXPECT_EQ(window.Count("panel 10007"), 1);
  EXPECT_EQ(window.events.state().connectCloseHandled, 0);
  // Timer 169 closes the on-screen window 100 ms later, once.
  Pass(500, 100);
  EXPECT_EQ(window.Count("close on-screen"), 1);
  // A later loss is handled again.
  Raise(L"OnConnectClose");
  Pump();
  EXPECT_EQ(window.Count("message 65292 65381"), 2);
}

TEST_F(MainWindowEventsTest, ConnectCloseWhileARebootIsExpectedShowsNothing) {
  // With a reboot expected, a connection loss shows no message and no panel.
  window.events.ExpectReboot(true);
  Raise(L"OnConnectClose");
  Pump();
  EXPECT_EQ(window.Count("message 65292 65381"), 0);
  EXPECT_EQ(window.Count("panel 10007"), 0);
  EXPECT_EQ(window.events.state().connectCloseHandled, 0);
}

TEST_F(MainWindowEventsTest, SignalRunsOnTimer211) {
  struct Run {
    const char* name;
    std::vector<int> readings;
    int pictures;
    int warningCloses;  // a good reading closes the warning, never a login code on the screen
  };
  // Ten readings below 70 in a row show the picture once, and an eleventh low reading does not
  // show it again. A reading of 70 or more breaks the run, so nine low readings then a good one
  // show nothing, and each good reading closes the warning once (three good readings, three
  // closes).
  const Run runs[] = {
      {"nine low then good", {1, 1, 1, 1, 1, 1, 1, 1, 1, 95}, 0, 1},
      {"ten low", std::vector<int>(10, 69), 1, 0},
      {"eleven low", std::vector<int>(11, 69), 1, 0},
      {"seventy is good", {69, 69, 69, 69, 69, 69, 69, 69, 69, 70, 69}, 0, 1},
      {"good throughout", {95, 95, 95}, 0, 3},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    // Each run gets a fresh window so no run's low count carries into the next; that is also why
    // the client is set by hand.
    TestWindow w;
    w.events.SetClient(&client);
    // The test starts the signal timer itself; each reading is then taken on one 1000 ms advance.
    ui::SetTimer(w.Window(), kTimerSignal, 1000, nullptr);
    for (const int q : run.readings) {
      client.SetResult("GetSignalQuality", q);
      clock->Advance(1000);
      Pump();
    }
    EXPECT_EQ(w.Count("low signal 65389"), run.pictures);
    EXPECT_EQ(w.Count("close low signal"), run.warningCloses);
    EXPECT_EQ(w.Count("close on-screen"), 0);
    ui::KillTimer(w.Window(), kTimerSignal);
  }
}

// What the presentation's actions ask of a window that has nothing to show for them.
class QuietHost : public beamora::sender::PresentationHost {
 public:
  void ShowClientError(int) override {}
  void StartTimer(unsigned, unsigned) override {}
  void KillTimer(unsigned) override {}
  void UpdatePlayButtons() override {}
  void CloseLoginCodeWindow() override {}
  void CloseVideoItem() override {}
  // These are the host's only two answers: leaving the video item succeeds, and the question is
  // answered no.
  bool LeaveVideoItem() override { return true; }
  void SetCaptureMode() override {}
  void SetLayered(bool) override {}
  void ApplyVolumePosition() override {}
  void RedrawVideoItemBars() override {}
  void PassRepeatToVideoItem(bool) override {}
  bool RunAirProofQuestion() override { return false; }
  void SetModeCaption(bool) override {}
  void WriteSetting(const std::string&, const std::string&) override {}
};

// The events and the actions work on one presentation record: a start through the actions
// begins the low-signal count of the events' timer afresh.
TEST_F(MainWindowEventsTest, AStartThroughTheActionsBeginsTheLowSignalCountAfresh) {
  // Nine low readings, one short of the ten that show the picture.
  ui::SetTimer(window.Window(), kTimerSignal, 1000, nullptr);
  client.SetResult("GetSignalQuality", 1);
  Pass(9000, 1000);
  QuietHost host;
  // The actions share `window.play` with the events, so a start here changes the record the signal
  // timer reads.
  beamora::sender::PresentationActions actions(&client, host, window.play);
  ASSERT_EQ(actions.StartPresentation(0), 0);
  // Without the restart, nine plus nine readings would have shown the picture at the tenth. The
  // count began again at the start, so only the nineteenth reading overall, the tenth since the
  // start, shows it.
  Pass(9000, 1000);
  EXPECT_EQ(window.Count("low signal 65389"), 0);
  Pass(1000, 1000);
  EXPECT_EQ(window.Count("low signal 65389"), 1);
}

TEST_F(MainWindowEventsTest, NoSignalDetectionStopsTheWatch) {
  ui::SetTimer(window.Window(), kTimerSignal, 1000, nullptr);
  client.SetResult("GetSignalQuality", 0);
  Pass(3000, 1000);
  // The error is set before the fourth tick, so that tick still asks for the quality (four asks in
  // all) and the watch then stops for good.
  client.error = MainWindowEvents::kNoSignalDetection;
  Pass(1000, 1000);
  const size_t asked = client.CallsOf("GetSignalQuality").size();
  EXPECT_EQ(asked, 4u);
  client.error = 0;
  Pass(20000, 1000);
  EXPECT_EQ(client.CallsOf("GetSignalQuality").size(), asked);
  // The four low readings never reach ten, so no picture is shown.
  EXPECT_EQ(window.Count("low signal 65389"), 0);
}

TEST_F(MainWindowEventsTest, MediaProgressStopsAt174) {
  // A duration of 100 and a status of 3 at the notice turn the progress timer on.
  window.play.MediaChosen(100, false);
  client.SetResult("GetStatus", 3);
  Raise(L"OnDeviceNotice");
  Pump();
  EXPECT_TRUE(window.play.progressEnabled());
  client.SetResult("GetMediaProgress", 50);
  Pass(1000, 1000);
  // The progress is the percentage times 1.8: 50 gives 90.0 and 97 gives 174.6. The reading of 99
  // below would give 178.2, and the bar stays at 174.6 instead.
  EXPECT_FLOAT_EQ(window.play.progress(), 90.0f);
  client.SetResult("GetMediaProgress", 97);
  Pass(1000, 1000);
  EXPECT_FLOAT_EQ(window.play.progress(), 174.6f);
  client.SetResult("GetMediaProgress", 99);
  Pass(3000, 1000);
  EXPECT_FLOAT_EQ(window.play.progress(), 174.6f);
  // Once the media is no longer playing the timer ends and the bar goes back.
  client.SetResult("GetStatus", 200);
  Pass(1000, 1000);
  EXPECT_FLOAT_EQ(window.play.progress(), 0.0f);
  const size_t asked = client.CallsOf("GetStatus").size();
  Pass(5000, 1000);
  EXPECT_EQ(client.CallsOf("GetStatus").size(), asked);
}

TEST_F(MainWindowEventsTest, AudioRefreshRestartsASplitPresentationWhereItRuns) {
  // The 360 and 500 line up with the 360000 ms period the test gives the timer and the 500 ms it
  // waits for the resume.
  window.play.TakeSettings(false, 360, 500);
  client.SetResult("GetPlayPosition", 2);
  ui::SetTimer(window.Window(), kTimerAudioRefresh, 360000, nullptr);
  clock->Advance(360000);
  Pump();
  EXPECT_EQ(client.CallsOf("PausePlayImage").size(), 1u);
  EXPECT_TRUE(client.CallsOf("StartPlayImage").empty());  // the pause is not slept through
  client.SetResult("GetStatus", 2);
  Pass(500, 100);
  EXPECT_EQ(client.CallsOf("StartPlayImage"), std::vector<std::string>{"StartPlayImage 2"});
  // Full screen comes back full screen; a stop during the pause stays a stop.
  client.ClearCalls();
  client.SetResult("GetPlayPosition", 0x80);
  // 359500 ms plus the 500 ms of `Pass` complete the next 360000 ms period; position 0x80 resumes
  // as "StartPlayImage 128".
  clock->Advance(359500);
  Pump();
  Pass(500, 100);
  EXPECT_EQ(client.CallsOf("StartPlayImage"), std::vector<std::string>{"StartPlayImage 128"});
  client.ClearCalls();
  clock->Advance(359500);
  Pump();
  client.SetResult("GetStatus", 200);
  Pass(500, 100);
  EXPECT_TRUE(client.CallsOf("StartPlayImage").empty());
  // Refresh values of 0 stop the timer.
  window.play.TakeSettings(false, 360, 0);
  client.ClearCalls();
  Pass(720000, 360000);
  EXPECT_TRUE(client.CallsOf("PausePlayImage").empty());
}

// A busy client drops a pause or a start and answers 0: the refresh skips a pause it cannot
// make, and a resume it cannot make waits for the client instead of leaving the receiver paused.
TEST_F(MainWindowEventsTest, AudioRefreshWaitsForABusyClient) {
  window.play.TakeSettings(false, 360, 500);
  client.SetResult("GetPlayPosition", 3);
  client.SetResult("IsBusy", 1);
  // First period: the client is busy, so no pause is made and nothing is left to resume.
  ui::SetTimer(window.Window(), kTimerAudioRefresh, 360000, nullptr);
  clock->Advance(360000);
  Pump();
  Pass(500, 100);
  EXPECT_TRUE(client.CallsOf({"PausePlayImage", "StartPlayImage"}).empty());
  client.SetResult("IsBusy", 0);
  // Second period: the client is free again and the pause goes through.
  clock->Advance(359500);
  Pump();
  EXPECT_EQ(client.CallsOf("PausePlayImage").size(), 1u);
  client.SetResult("GetStatus", 2);
  client.SetResult("IsBusy", 1);
  // The resume is held while the client is busy; it goes through on the first tick after `IsBusy`
  // drops to 0, still at position 3.
  Pass(1500, 100);
  EXPECT_TRUE(client.CallsOf("StartPlayImage").empty());
  client.SetResult("IsBusy", 0);
  Pass(500, 100);
  EXPECT_EQ(client.CallsOf("StartPlayImage"), std::vector<std::string>{"StartPlayImage 3"});
}

TEST_F(MainWindowEventsTest, StartupTimerConnectsOnceAndSearchesWhenNoProfileConnected) {
  ui::SetTimer(window.Window(), kTimerStartup, 200, nullptr);
  // Two 200 ms ticks, but the sequence appears once.
  Pass(400, 200);
  const std::vector<std::string> expected = {"region",      "redraw",        "invalidate",
                                             "clear login", "quick connect", "start search"};
  EXPECT_EQ(window.lines, expected);
  window.lines.clear();
  // One 500 ms step is one tick of timer 171.
  Pass(500, 500);  // timer 171 draws the connecting frame
  EXPECT_EQ(window.lines, std::vector<std::string>{"frame 1"});
}

TEST_F(MainWindowEventsTest, ClientErrorsBeforeAndAfterTheRendererWasFound) {
  window.events.ShowClientError(-6528304);
  window.events.ShowClientError(-6528301);
  // Before the renderer is found, -12345 shows nothing and each of the other two codes shows its
  // own text. After `OnFindingTheDMRByIP` ("buttons"), -6528304 shows a different text from
  // before.
  window.events.ShowClientError(-12345);
  Raise(L"OnFindingTheDMRByIP");
  Pump();
  window.events.ShowClientError(-6528304);
  const std::vector<std::string> messages = {"message 65292 65419", "message 65292 65272",
                                             "buttons", "message 65292 65304"};
  EXPECT_EQ(window.lines, messages);
}

TEST_F(MainWindowEventsTest, StopVideoEvent) {
  window.play.SetVolumePosition(12);
  window.play.MoveTimeBar(33.0f);
  client.SetResult("GetStatus", 1);
  client.SetResult("GetMuteState", 0);
  client.SetResult("GetVideoFileRepeat", 1);
  Raise(L"OnStopVideo");
  Pump();
  // The stop leaves the 0x4000 bit set only while repeat is on; after `RepeatToggled` the same
  // stop leaves it out. It also resets the bar to 0 and applies the stored volume.
  EXPECT_EQ(window.play.state().word(), 0x80010000u | 0x4000u | 0x8000u);
  EXPECT_FLOAT_EQ(window.play.progress(), 0.0f);
  EXPECT_EQ(window.Count("volume 12"), 1);
  window.play.RepeatToggled();
  Raise(L"OnStopVideo");
  Pump();
  EXPECT_EQ(window.play.state().word(), 0x80010000u | 0x8000u);
  EXPECT_TRUE(window.play.started());
}

TEST_F(MainWindowEventsTest, ImageChannelErrorStopsTheWatchersAndShowsStopped) {
  ui::SetTimer(window.Window(), kTimerSignal, 1000, nullptr);
  Raise(L"OnSendIBError");
  Pump();
  // The error sets the word to 0x80800000 and kills the signal timer the test started, so three
  // seconds pass with no quality asks.
  EXPECT_EQ(window.play.state().word(), 0x80800000u);
  EXPECT_EQ(window.Count("close on-screen"), 1);
  Pass(3000, 1000);
  EXPECT_TRUE(client.CallsOf("GetSignalQuality").empty());
}

TEST_F(MainWindowEventsTest, Timer212LogsOutAndExits) {
  // One 20000 ms tick of this timer logs out once and exits once.
  ui::SetTimer(window.Window(), kTimerExitAfterWifi, 20000, nullptr);
  Pass(20000, 20000);
  EXPECT_EQ(client.CallsOf("Logout").size(), 1u);
  EXPECT_EQ(window.Count("exit"), 1);
}

}  // namespace
