// The Wi-Fi switch against NetworkManager as python3-dbusmock simulates it on a private bus:
// wlan0 on "Home", the receiver "Beamora-1234" (WPA2) and "Cafe" (open) in sight.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "ChildProgram.h"
#include "PrivateBus.h"
#include "TestEnv.h"
#include "WifiJoin.h"
#include "beamora/dbus/Connection.h"

namespace {

using beamora::dbus::Connection;
using beamora::dbus::Value;
using beamora::test::ChildProgram;
using beamora::test::ScopedEnv;
using namespace std::chrono_literals;

// The window's side: settings in memory, scripted dialogs.
class Host : public WifiJoinHost {
 public:
  // A key never written reads as an empty string.
  std::wstring ReadSetting(const std::wstring& key) override {
    const auto it = settings.find(key);
    return it == settings.end() ? std::wstring() : it->second;
  }
  // Every write succeeds and lands in the map, which outlives a WifiJoin, as the crash case below
  // needs.
  bool WriteSetting(const std::wstring& key, const std::wstring& value) override {
    settings[key] = value;
    return true;
  }
  // Records each list's order and picks the row whose SSID equals pick; with no such row the list
  // counts as cancelled.
  bool ChooseAccessPoint(const std::vector<SAPInfo>& rows, const std::wstring&,
                         size_t* chosen) override {
    ++listShown;
    for (const SAPInfo& r : rows) shownOrder.push_back(r.szSSID);
    for (size_t i = 0; i < rows.size(); ++i)
      if (pick == rows[i].szSSID) {
        *chosen = i;
        return true;
      }
    return false;
  }
  // Keeps the dialog's kind and the key it showed; an empty typed cancels and leaves *key
  // untouched.
  bool AskKey(int keyType, const std::wstring& shown, std::wstring* key) override {
    askedKeyType = keyType;
    shownKey = shown;
    if (typed.empty()) return false;
    *key = typed;
    return true;
  }

  std::map<std::wstring, std::wstring> settings;
  std::string pick;
  std::wstring typed;  // empty: the key dialog is cancelled
  int listShown = 0;
  int askedKeyType = -1;
  std::wstring shownKey;
  std::vector<std::string> shownOrder;
};

class WifiJoinTest : public ::testing::Test {
 protected:
  // Skips without dbusmock, points the system bus at the private one so the Wi-Fi code and the
  // simulation meet there, and builds the WifiJoin only after the script printed ready.
  void Start(bool unmanaged = false) {
    if (::access("/usr/lib/python3/dist-packages/dbusmock", F_OK) != 0)
      GTEST_SKIP() << "python3-dbusmock is not installed";
    ASSERT_TRUE(bus_.ok());
    system_ = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", bus_.address());
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        (beamora::test::SourceDir() / "sender/app/tests/wifi_nm_mock.py").string()};
    // Passes unmanaged to the script; UnmanagedWifiAnswersBeforeAnyScan then expects
    // kJoinUnmanaged.
    if (unmanaged) argv.push_back("unmanaged");
    nm_ = std::make_unique<ChildProgram>(argv);
    ASSERT_TRUE(nm_->WaitLine("ready", 20s)) << "the simulation did not start";
    join_ = std::make_unique<WifiJoin>(host_);
    Fast(*join_);
  }
  // Shortens the join's waits so each case runs quickly against the simulation; the crash case
  // applies it to its second WifiJoin too.
  static void Fast(WifiJoin& join) {
    join.timings().addressWait = 20ms;
    join.timings().connectedCheck = 5ms;
    join.timings().settle = 0ms;
  }
  // The ids of NetworkManager's connections.
  std::vector<std::string> ConnectionIds() {
    std::vector<std::string> ids;
    Connection bus;
    EXPECT_EQ(Connection::OpenSystem(&bus), 0);
    std::vector<Value> list;
    // ListConnections answers one array of object paths; each is asked for its settings and the id
    // under connection is kept, skipping any that fail to answer.
    EXPECT_EQ(bus.Call("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager/Settings",
                       "org.freedesktop.NetworkManager.Settings", "ListConnections", {}, &list),
              0);
    if (list.empty()) return ids;
    for (const Value& c : list[0].items()) {
      std::vector<Value> settings;
      if (bus.Call("org.freedesktop.NetworkManager", c.AsString(),
                   "org.freedesktop.NetworkManager.Settings.Connection", "GetSettings", {},
                   &settings) == 0 &&
          !settings.empty())
        if (const Value* conn = settings[0].Find("connection"))
          if (const Value* id = conn->Find("id")) ids.push_back(id->AsString());
    }
    return ids;
  }
  // Asked anew on each call, so it gives the network at that moment.
  std::string Current() { return CWlanjoin().GetCurrrentWlanjoinName(); }
  std::wstring Setting(const wchar_t* key) { return host_.ReadSetting(key); }

  Host host_;
  // Unset, so no file of networks stands in for the bus and the Wi-Fi code reaches the simulation.
  ScopedEnv fixture_{"BEAMORA_WLANJOIN_FIXTURE", nullptr};
  // Declared before system_, nm_ and join_, so destruction takes down the WifiJoin, then the
  // simulation, then the bus.
  beamora::test::PrivateBus bus_;
  std::unique_ptr<ScopedEnv> system_;
  std::unique_ptr<ChildProgram> nm_;
  std::unique_ptr<WifiJoin> join_;
};

TEST_F(WifiJoinTest, AutomaticJoinUsesTheStoredKeyAndExitGoesBackHome) {
  Start();
  ASSERT_EQ(Current(), "Home");
  join_->StartUp();
  // The receiver's name and key are stored after StartUp, and the empty key passed to Join makes
  // the join take them.
  host_.settings[L"DeviceNameByNSWCipher"] = L"Beamora-1234";
  host_.settings[L"WifiKeyByNSWCipher"] = L"receiver-secret";

  EXPECT_EQ(join_->Join("Beamora-1234", ""), kJoinAttempted);
  EXPECT_EQ(Current(), "Beamora-1234");
  EXPECT_EQ(join_->connectedAp(), "Beamora-1234");
  EXPECT_EQ(join_->connectedKey(), "receiver-secret");
  // The join stores isKVZCFlag, the network and device it left and the chosen network, and clears
  // both stored receiver settings after using them.
  EXPECT_EQ(Setting(L"isKVZCFlag"), L"1");
  EXPECT_EQ(Setting(L"oldAPName"), L"Home");
  EXPECT_EQ(Setting(L"oldNTName"), L"wlan0");
  EXPECT_EQ(Setting(L"SelectAPName"), L"Beamora-1234");
  EXPECT_EQ(Setting(L"WifiKeyByNSWCipher"), L"");
  EXPECT_EQ(Setting(L"DeviceNameByNSWCipher"), L"");
  EXPECT_EQ(host_.listShown, 0);

  // A second join keeps the network the PC came from.
  EXPECT_EQ(join_->Join("Cafe", ""), kJoinAttempted);
  EXPECT_EQ(Current(), "Cafe");
  EXPECT_EQ(Setting(L"oldAPName"), L"Home");

  // Restore goes back to oldAPName, sets isKVZCFlag to 0, empties oldAPName and removes the
  // connections the joins added; a second call finds nothing switched and returns false.
  EXPECT_TRUE(join_->Restore());
  EXPECT_EQ(Current(), "Home");
  EXPECT_EQ(Setting(L"isKVZCFlag"), L"0");
  EXPECT_EQ(Setting(L"oldAPName"), L"");
  EXPECT_EQ(ConnectionIds(), std::vector<std::string>{"Home"}) << "an added connection is left";
  EXPECT_FALSE(join_->Restore());  // nothing switched any more
}

// A receiver switched to the home router leaves its own network behind: the connection the join
// added for it goes, the user's connections stay, and going home still works.
TEST_F(WifiJoinTest, TheReceiverNetworkLeftBehindIsForgotten) {
  Start();
  join_->StartUp();
  host_.settings[L"DeviceNameByNSWCipher"] = L"Beamora-1234";
  host_.settings[L"WifiKeyByNSWCipher"] = L"receiver-secret";
  ASSERT_EQ(join_->Join("Beamora-1234", ""), kJoinAttempted);
  // Two connections: the user's Home and the one the join added for the receiver.
  ASSERT_EQ(ConnectionIds().size(), 2u);
  // ForgetReceiverNetwork answers how many connections it removed: none for a name nothing was
  // added for or for the user's own, one for the receiver's.
  EXPECT_EQ(ForgetReceiverNetwork("Another-Box"), 0);
  EXPECT_EQ(ForgetReceiverNetwork("Home"), 0) << "the user's own connection is never ours";
  EXPECT_EQ(ForgetReceiverNetwork("Beamora-1234"), 1);
  EXPECT_EQ(ConnectionIds(), std::vector<std::string>{"Home"});
  EXPECT_TRUE(join_->Restore());
  EXPECT_EQ(Current(), "Home");
}

TEST_F(WifiJoinTest, UnmanagedWifiAnswersBeforeAnyScan) {
  Start(/*unmanaged=*/true);
  EXPECT_EQ(join_->Join("", ""), kJoinUnmanaged);
  EXPECT_EQ(host_.listShown, 0);
  // An unmanaged device ends the join before the list is shown or any setting is written.
  EXPECT_TRUE(host_.settings.empty());
}

TEST_F(WifiJoinTest, CancelledKeyDialogChangesNoKey) {
  Start();
  // The snapshot is taken after this setting exists, so the equality below shows the cancelled key
  // dialog wrote nothing.
  host_.settings[L"isKVZCFlag"] = L"0";
  const auto before = host_.settings;
  host_.pick = "Beamora-1234";
  EXPECT_EQ(join_->Join("", ""), kJoinKeyCancelled);
  EXPECT_EQ(host_.askedKeyType, 6);
  EXPECT_EQ(host_.settings, before);
  EXPECT_EQ(Current(), "Home");
  // The list shows the strongest first.
  EXPECT_EQ(host_.shownOrder, (std::vector<std::string>{"Beamora-1234", "Home", "Cafe"}));
}

TEST_F(WifiJoinTest, TheChosenOpenNetworkThatIsCurrentNeedsNoJoin) {
  Start();
  host_.pick = "Cafe";
  ASSERT_EQ(join_->Join("", ""), kJoinAttempted);
  // The first join made Cafe current; the counter is reset so the check below counts only the
  // second join's list.
  host_.listShown = 0;
  EXPECT_EQ(join_->Join("", ""), kJoinSameOpenNetwork);
  EXPECT_EQ(host_.listShown, 1);
}

TEST_F(WifiJoinTest, AKeyThatCannotFitTheNetworkChangesNothing) {
  Start();
  const auto before = host_.settings;
  // Neither stored nor a cipher key: the receiver's one, too short for WPA.
  EXPECT_EQ(join_->Join("Beamora-1234", "short"), kJoinNothing);
  // kJoinNothing, with settings and network unchanged: "short" has 5 characters, below the eight
  // WPA2 needs (see LengthsAndDigitsByKind).
  EXPECT_EQ(host_.settings, before);
  EXPECT_EQ(Current(), "Home");
}

TEST_F(WifiJoinTest, TheNextStartPutsBackWhatACrashedRunLeftSwitched) {
  Start();
  ASSERT_EQ(join_->Join("Beamora-1234", "receiver-secret"), kJoinAttempted);
  ASSERT_EQ(Current(), "Beamora-1234");
  // Destroying the WifiJoin without Restore leaves the recovery keys in host_.settings, which the
  // next WifiJoin reads in StartUp to go back to Home.
  join_.reset();  // the run ends without its restore

  WifiJoin next(host_);
  Fast(next);
  next.StartUp();
  EXPECT_EQ(Current(), "Home");
  EXPECT_EQ(Setting(L"isKVZCFlag"), L"0");
  EXPECT_EQ(Setting(L"SelectAPName"), L"");
  EXPECT_EQ(ConnectionIds(), std::vector<std::string>{"Home"});
}

TEST(WifiKey, LengthsAndDigitsByKind) {
  struct Case {
    int auth;
    std::string key;
    bool ok;
  } const cases[] = {
      {kWlanAuthWpa2Psk, "12345678", true},
      {kWlanAuthWpa2Psk, "1234567", false},
      {kWlanAuthWpa2Psk, std::string(63, 'a'), true},
      {kWlanAuthWpa2Psk, std::string(64, 'f'), true},
      {kWlanAuthWpa2Psk, std::string(64, 'g'), false},
      {kWlanAuthWpaPsk, std::string(2048, 'a'), false},
      {kWlanAuthWpaPsk, "pass\nword", false},
      {kWlanAuthWep, "abcde", true},
      {kWlanAuthWep, "0123456789", true},
      {kWlanAuthWep, "0123456789abcdef0123456789", true},
      {kWlanAuthWep, "012345678z", false},
      {kWlanAuthWep, "abcdef", false},
      {kWlanAuthOpen, "", true},
      {kWlanAuthWpa2Enterprise, "12345678", false},
  };
  // WPA2 takes 8 to 63 characters or exactly 64 hex digits, so 64 'g's fail; WEP takes 5
  // characters or 10 or 26 hex digits; an open network takes an empty key; the enterprise kind
  // takes no key here.
  for (const Case& c : cases)
    EXPECT_EQ(IsUsableWifiKey(c.auth, c.key), c.ok) << c.auth << " " << c.key.size();
}

}  // namespace
