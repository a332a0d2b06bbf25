// The connection steps without a window: a host that records what the window is asked, dialogs
// that answer as a user would, and a Wi-Fi switch that answers as the PC's Wi-Fi would. No
// presentation client, so every connect the steps try fails as an unreachable receiver does.
#include "ReceiverConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "DialogLine.h"
#include "MainDlgIds.h"
#include "MainWindowEvents.h"
#include "MainWindowTimers.h"
#include "MenuChoices.h"
#include "PresentationActions.h"
#include "ReceiverModel.h"
#include "ScriptedConnection.h"
#include "SettingsAndProfiles.h"
#include "WifiJoin.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Messages.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;
using beamora::sender::ui::ConnectionProfile;
using Lines = std::vector<std::string>;

// Dialogs whose user picks the quick connect's profile (none: no saved profile) and cancels the
// others.
class AnsweringDialogs : public LoginDialogs {
 public:
  AnsweringDialogs(std::optional<ConnectionProfile> quick, int quickResult, Lines& lines)
      : quick_(std::move(quick)), quickResult_(quickResult), lines_(lines) {}
  bool RunLoginDialog(const std::wstring&, uint32_t&, std::wstring&, std::wstring&) override {
    lines_.push_back("login dialog");
    return false;
  }
  int RunQuickConnectDialog(ConnectionProfile& chosen) override {
    if (!quick_) return -1;
    lines_.push_back("quick connect dialog");
    chosen = *quick_;
    return quickResult_;
  }
  int RunReceiverListDialog(const std::vector<ReceiverEntry>&, std::vector<ReceiverEntry>&,
                            int&) override {
    lines_.push_back("receiver list");
    return bui::IDCANCEL;
  }

 private:
  std::optional<ConnectionProfile> quick_;
  int quickResult_;
  Lines& lines_;
};

class RecordingHost : public ConnectionHost {
 public:
  Lines lines;
  std::optional<ConnectionProfile> quick;
  int quickResult = bui::IDOK;
  SettingsAndProfiles settings;
  MenuChoices choices;
  ReceiverModel model;
  PresentationFields play;

  int Count(const std::string& line) const {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  QZSClient* Client() override { return nullptr; }
  SettingsAndProfiles& SettingsProfiles() override { return settings; }
  MenuChoices& Choices() override { return choices; }
  ReceiverModel& Model() override { return model; }
  PresentationFields& PlayFields() override { return play; }
  Logger* Log() override { return nullptr; }
  void ShowPanel(int view) override { Add("panel", view); }
  void UpdatePlayButtons() override {}
  void Redraw() override { Add("redraw"); }
  void Invalidate() override {}
  void BlitBackBuffer() override {}
  void SetConnectResult(int result) override { Add("connect result", result); }
  void OfferReconnect() override { Add("offer reconnect"); }
  void ShowLinkBroken(bool) override {}
  void StartTimer(unsigned id, unsigned) override { Add("start timer", static_cast<int>(id)); }
  void KillTimer(unsigned id) override { Add("kill timer", static_cast<int>(id)); }
  void ResetConnectingFrame() override { Add("reset frame"); }
  void RepositionTopBar(int) override {}
  void PostWifiNotice(intptr_t joined) override { Add("wifi notice", static_cast<int>(joined)); }
  void TurnAutoWifiOff() override {
    Add("auto wifi off");
    choices.SetAutoWifi(false);
  }
  void ClearRebootExpected() override { Add("reboot not expected"); }
  void WriteSetting(const std::wstring&, const std::wstring&) override {}
  void StartPresentation(int position) override { Add("present", position); }
  int OsCode() override { return 14; }
  bool ReceiverSoundReady() override { return true; }
  bool ExtendedScreenChosen() override { return false; }
  void SwitchToExtendedScreen() override {}
  void ExitApp() override { Add("exit"); }
  void ShowMessage(bui::UINT titleId, bui::UINT textId) override {
    Add("message " + std::to_string(titleId), static_cast<int>(textId));
  }
  int ShowDialogText(DialogKind kind, bui::UINT titleId, const std::wstring&) override {
    Add(DialogLine(kind, titleId));
    return bui::IDOK;
  }
  void ShowClientError(int code) override { Add("client error", code); }
  std::unique_ptr<LoginDialogs> CreateLoginDialogs() override {
    return std::make_unique<AnsweringDialogs>(quick, quickResult, lines);
  }
  std::unique_ptr<WifiJoinHost> CreateWifiHost() override { return nullptr; }

 private:
  void Add(const std::string& what) { lines.push_back(what); }
  void Add(const std::string& what, int value) {
    lines.push_back(what + " " + std::to_string(value));
  }
};

// The connection with the PC's Wi-Fi answering joinResult, counting the joins.
struct Connected {
  explicit Connected(int joinResult) : connection(host) {
    connection.join = [this, joinResult] {
      ++joins;
      return joinResult;
    };
  }
  RecordingHost host;
  ScriptedConnection connection;
  int joins = 0;
};

ConnectionProfile ProfileOnNetwork(const std::wstring& ssid) {
  return ConnectionProfile{L"Room", ssid, L"10.0.0.7", L"eve", L"", L""};
}

// With Auto Wi-Fi the search only switches the network: the join's result reaches the window as
// its notice, and the connect waits for it. Without, the connect runs at once.
TEST(ReceiverConnectionTest, TheSearchSwitchesTheNetworkFirstWithAutoWifi) {
  struct Case {
    bool autoWifi;
    int joins;
    std::string notice;  // empty: none
    int connects;        // the login dialogs the connect offered
  };
  for (const Case& c : {Case{true, 1, "wifi notice 50005", 0}, Case{false, 0, "", 1}}) {
    Connected t(kJoinAttempted);
    t.host.choices.SetAutoWifi(c.autoWifi);
    t.connection.StartSearch();
    EXPECT_EQ(t.joins, c.joins) << c.autoWifi;
    EXPECT_EQ(t.host.Count("wifi notice 50005"), c.notice.empty() ? 0 : 1) << c.autoWifi;
    EXPECT_EQ(t.host.Count("login dialog"), c.connects) << c.autoWifi;
    EXPECT_EQ(t.host.Count("start timer " + std::to_string(kTimerConnecting1)), c.autoWifi ? 1 : 0);
  }
}

// A PC whose Wi-Fi nothing manages: the first notice tells the user and turns Auto Wi-Fi off;
// every notice goes on with the connect, and none tells the user again.
TEST(ReceiverConnectionTest, AnUnmanagedWifiIsToldOnceAndTheConnectGoesOn) {
  Connected t(kJoinUnmanaged);
  t.host.choices.SetAutoWifi(true);
  t.connection.OnWifiNotice(kJoinUnmanaged);
  t.connection.OnWifiNotice(kJoinUnmanaged);
  EXPECT_EQ(t.host.Count(DialogLine(DialogKind::kWideMessage, 65292)), 1);
  EXPECT_EQ(t.host.Count("auto wifi off"), 1);
  EXPECT_FALSE(t.host.choices.AutoWifi());
  EXPECT_EQ(t.host.Count("reset frame"), 2);
  // No receiver answered: the search view offers the reconnect after each.
  EXPECT_EQ(t.host.Count("connect result " + std::to_string(kConnectFailed)), 2);
  EXPECT_GE(t.host.Count("offer reconnect"), 2);
}

TEST(ReceiverConnectionTest, TheQuickConnectJoinsTheProfilesNetworkOnlyWhenItNamesOne) {
  struct Case {
    std::optional<std::wstring> ssid;  // none: no saved profile
    int dialogResult;
    bool autoWifi;
    int joins;
    int told;           // the unmanaged Wi-Fi's warning
    int rebootCleared;  // a cancelled dialog ends an expected reboot's wait
  };
  const Case cases[] = {
      {std::nullopt, bui::IDOK, true, 0, 0, 0},
      {L"Beamora-1234", bui::IDCANCEL, true, 0, 0, 1},
      {L"Beamora-1234", bui::IDOK, true, 1, 1, 0},
      {L"Beamora-1234", bui::IDOK, false, 0, 0, 0},
      {L"", bui::IDOK, true, 0, 0, 0},
      {L"<<Existing Network>>", bui::IDOK, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Connected t(kJoinUnmanaged);
    if (c.ssid) t.host.quick = ProfileOnNetwork(*c.ssid);
    t.host.quickResult = c.dialogResult;
    t.host.choices.SetAutoWifi(c.autoWifi);
    const std::string name = c.ssid ? base::WideToUtf8(*c.ssid) : "(no profile)";
    // Nothing answers at 10.0.0.7 without a client: the quick connect never connects.
    EXPECT_EQ(t.connection.QuickConnect(), -1) << name;
    EXPECT_EQ(t.joins, c.joins) << name;
    EXPECT_EQ(t.host.Count(DialogLine(DialogKind::kWideMessage, 65292)), c.told) << name;
    EXPECT_EQ(t.host.Count("reboot not expected") > 0, c.rebootCleared == 1) << name;
    const bool chosen = c.ssid && c.dialogResult == bui::IDOK;
    // A chosen profile is tried at once, with the search view's connecting animation.
    EXPECT_EQ(t.host.Count("start timer " + std::to_string(kTimerConnecting0)), chosen ? 1 : 0)
        << name;
    if (!chosen) {
      EXPECT_EQ(t.host.Count("panel " + std::to_string(kViewSearch)), 0) << name;
    }
  }
}

}  // namespace
}  // namespace beamora::sender
