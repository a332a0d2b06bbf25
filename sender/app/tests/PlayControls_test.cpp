/*
 * Checks how PlayControls turns clicks and actions into requests. RecordingPlayHost stands in for
 * the window and RecordingClient for the client, and each logs what it is asked as text lines.
 * Every case builds a fresh host, client and PlayControls and sets what the host and client will
 * answer. It then sends a CKVin with a chosen m_nID through DispatchClick, or calls an action, and
 * compares both logs with the expected lines in order. The factory handed to PlayControls returns
 * null throughout.
 */
#include "PlayControls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CKVin.h"
#include "MainWindowEvents.h"
#include "MainWindowTimers.h"
#include "ReceiverModel.h"
#include "RecordingClient.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVin;
using Lines = std::vector<std::string>;

// The window as the play controls ask it, noting what they ask it to do.
class RecordingPlayHost : public PlayControlsHost {
 public:
  // Answers with the client field, so a case leaves it null to act as a window that has no client.
  QZSClient* Client() override { return client; }
  bui::HWND Window() override { return nullptr; }
  const std::vector<std::unique_ptr<CKVin>>& Controls() override { return controls; }
  const std::vector<beamora::sender::ui::SkinLayoutRecord>& Layout() override { return layout; }
  // FindControl finds nothing and View is fixed at kViewPresentation, so no case depends on a
  // control lookup or on which view is shown.
  CKVin* FindControl(uint32_t) override { return nullptr; }
  int View() override { return kViewPresentation; }
  void ShowPanel(int view) override { Add("ShowPanel " + std::to_string(view)); }
  void Redraw() override { Add("Redraw"); }
  void Invalidate() override { Add("Invalidate"); }
  void DrawPlayButtons() override { Add("DrawPlayButtons"); }
  void BlitTopStrip() override { Add("BlitTopStrip"); }
  void DrawVideoItemBars(int which) override { Add("DrawVideoItemBars " + std::to_string(which)); }
  void SetLayered(bool layered) override { Add("SetLayered " + std::to_string(layered)); }
  void StartTimer(unsigned id, unsigned ms) override {
    Add("StartTimer " + std::to_string(id) + " " + std::to_string(ms));
  }
  void KillTimer(unsigned id) override { Add("KillTimer " + std::to_string(id)); }
  // PlayGuarded answers from guarded, while HoldPlayGuard only logs, so taking the guard never
  // blocks later clicks within the same case.
  bool PlayGuarded() override { return guarded; }
  void HoldPlayGuard() override { Add("HoldPlayGuard"); }
  const ReceiverModel& Model() override { return model; }
  std::wstring LoginCode() override { return L""; }
  void ShowMessage(bui::UINT titleId, bui::UINT textId) override {
    Add("ShowMessage " + std::to_string(titleId) + " " + std::to_string(textId));
  }
  void ShowClientError(int code) override { Add("ShowClientError " + std::to_string(code)); }
  // The question is logged before it is answered from confirm, so the expected lines show both
  // whether it was asked and where in the order it came.
  bool ConfirmExitWhilePresenting() override {
    Add("ConfirmExitWhilePresenting");
    return confirm;
  }
  bool RunAirProofQuestion() override { return false; }
  void SetCaptureMode() override { Add("SetCaptureMode"); }
  // Settings are logged as name=value.
  void WriteSetting(const std::string& name, const std::string& value) override {
    Add(name + "=" + value);
  }
  void ShowPopupMenu() override { Add("ShowPopupMenu"); }
  void Minimize() override { Add("Minimize"); }
  void ExitApp() override { Add("ExitApp"); }
  void ClearReconnectOffer() override { Add("ClearReconnectOffer"); }
  void SearchAgain() override { Add("SearchAgain"); }

  // Every logging override goes through Add, so host calls keep the order they happened in.
  void Add(std::string line) { lines.push_back(std::move(line)); }

  // By default there is no client, clicks are not guarded and the exit question is accepted; a
  // case changes only what it tests.
  QZSClient* client = nullptr;
  bool guarded = false;
  bool confirm = true;
  Lines lines;
  std::vector<std::unique_ptr<CKVin>> controls;
  std::vector<beamora::sender::ui::SkinLayoutRecord> layout;
  ReceiverModel model;
};

// The disconnect button: the connection ends (after a confirmation while the screen is shown)
// and a new search begins only when it did end; a busy client or a declined question leaves the
// receiver as it was.
TEST(PlayControlsTest, TheDisconnectButtonSearchesAgainOnlyWhenTheConnectionEnded) {
  // These are the two timer kills expected after a confirmed disconnect, spelled as the host logs
  // them.
  const std::string audio = "KillTimer " + std::to_string(kTimerAudioRefresh);
  const std::string signal = "KillTimer " + std::to_string(kTimerSignal);
  // client says whether the host has one, status and busy are the GetStatus and IsBusy answers,
  // calls are the expected client lines and host the expected host lines after
  // ClearReconnectOffer.
  struct Case {
    const char* name;
    bool client;
    int status;
    bool busy;
    bool confirm;
    Lines calls;
    Lines host;
  };
  // An idle client logs out without a question. Presenting and paused stop the image before
  // logging out and kill both timers after the question. A declined question sends nothing and
  // skips the search. A busy client gets neither question nor search. With no client the search
  // starts at once.
  const Case cases[] = {
      {"idle", true, QZSClient::kStatusIdle, false, true, {"Logout"}, {"SearchAgain"}},
      {"presenting, confirmed",
       true,
       QZSClient::kStatusPresenting,
       false,
       true,
       {"StopPlayImage", "Logout"},
       {"ConfirmExitWhilePresenting", audio, signal, "SearchAgain"}},
      {"paused, confirmed",
       true,
       QZSClient::kStatusPaused,
       false,
       true,
       {"StopPlayImage", "Logout"},
       {"ConfirmExitWhilePresenting", audio, signal, "SearchAgain"}},
      {"presenting, declined",
       true,
       QZSClient::kStatusPresenting,
       false,
       false,
       {},
       {"ConfirmExitWhilePresenting"}},
      {"busy", true, QZSClient::kStatusPresenting, true, true, {}, {}},
      {"no client", false, QZSClient::kStatusDisconnected, false, true, {}, {"SearchAgain"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClient client;
    client.SetResult("GetStatus", c.status);
    client.SetResult("IsBusy", c.busy);
    RecordingPlayHost host;
    host.client = c.client ? &client : nullptr;
    host.confirm = c.confirm;
    PlayControls play(host, [] { return nullptr; });
    CKVin button;
    button.m_nID = 10007;
    EXPECT_EQ(play.DispatchClick(0, button), 0);
    // ClearReconnectOffer comes first in every case, even busy or declined, so it is put ahead of
    // the case's lines.
    Lines expected{"ClearReconnectOffer"};
    expected.insert(expected.end(), c.host.begin(), c.host.end());
    EXPECT_EQ(host.lines, expected);
    // CallsOf keeps only these two names, leaving out the GetStatus and IsBusy queries.
    EXPECT_EQ(client.CallsOf({"StopPlayImage", "Logout"}), c.calls);
  }
}

// While the guard after a start or stop holds, no click reaches the host or the client.
TEST(PlayControlsTest, NoClickCountsWhileThePlayGuardHolds) {
  // Each id is tried on its own. With guarded true, DispatchClick returns -1 and neither log gets
  // a single line, not even ClearReconnectOffer.
  for (uint32_t id : {10007u, 10009u, 10010u, 10011u, 10054u, 10055u}) {
    SCOPED_TRACE(id);
    RecordingClient client;
    RecordingPlayHost host;
    host.client = &client;
    host.guarded = true;
    PlayControls play(host, [] { return nullptr; });
    CKVin button;
    button.m_nID = id;
    EXPECT_EQ(play.DispatchClick(0, button), -1);
    EXPECT_TRUE(host.lines.empty());
    EXPECT_TRUE(client.Calls().empty());
  }
}

// Media repeat reaches the client whether or not a request of its waits: the menu command may
// run inside that wait, and the flag is only stored.
TEST(PlayControlsTest, MediaRepeatReachesTheClientAlsoWhileItIsBusy) {
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "idle");
    RecordingClient client;
    client.SetResult("IsBusy", busy);
    RecordingPlayHost host;
    host.client = &client;
    PlayControls play(host, [] { return nullptr; });
    // Two toggles from off send 1 and then 0, and a busy answer from IsBusy holds neither back.
    play.Actions().ToggleRepeat();
    play.Actions().ToggleRepeat();
    EXPECT_EQ(client.CallsOf("SetVideoFileRepeat"),
              (Lines{"SetVideoFileRepeat 1", "SetVideoFileRepeat 0"}));
  }
}

// The presentation's starts go through the start a test put in place of the actions'.
TEST(PlayControlsTest, StartsGoThroughTheStartInPlace) {
  // Records each position it is asked to start at, in call order, in the test's vector.
  class NotedStart : public PresentationStart {
   public:
    explicit NotedStart(std::vector<int>& noted) : noted_(noted) {}
    void StartPresentation(int position) override { noted_.push_back(position); }

   private:
    std::vector<int>& noted_;
  };
  RecordingClient client;
  RecordingPlayHost host;
  host.client = &client;
  PlayControls play(host, [] { return nullptr; });
  std::vector<int> noted;
  // The start is replaced before any click, so both the click and the direct call below go through
  // it.
  play.UseStart(std::make_unique<NotedStart>(noted));
  CKVin full;
  full.m_nID = 10054;
  // The click on this id records position 0, as the expected vector shows.
  play.DispatchClick(0, full);
  play.StartPresentation(3);
  EXPECT_EQ(noted, (std::vector<int>{0, 3}));
  // Neither start reached the client as StartPlayImage.
  EXPECT_TRUE(client.CallsOf({"StartPlayImage"}).empty());
}

}  // namespace
}  // namespace beamora::sender
