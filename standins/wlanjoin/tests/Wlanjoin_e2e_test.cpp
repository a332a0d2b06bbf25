// The Wi-Fi library stand-in against NetworkManager as python3-dbusmock simulates it on a
// private bus: what each kind of access point lists as, and which saved connections it removes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "ChildProgram.h"
#include "PrivateBus.h"
#include "TestEnv.h"
#include "Wlanjoin.h"
#include "beamora/dbus/Connection.h"

namespace {

using beamora::dbus::Value;

constexpr char kNm[] = "org.freedesktop.NetworkManager";
constexpr char kSettingsPath[] = "/org/freedesktop/NetworkManager/Settings";
constexpr char kSettings[] = "org.freedesktop.NetworkManager.Settings";

// NetworkManager simulated on a private system bus.
class WlanjoinNetworkManager : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/lib/python3/dist-packages/dbusmock", F_OK) != 0)
      GTEST_SKIP() << "python3-dbusmock is not installed";
    ASSERT_TRUE(bus_.ok());
    nm_ = std::make_unique<beamora::test::ChildProgram>(std::vector<std::string>{
        "/usr/bin/python3",
        (beamora::test::SourceDir() / "standins/wlanjoin/tests/nm_mock.py").string()});
    ASSERT_TRUE(nm_->WaitLine("ready", std::chrono::seconds(20))) << "the simulation did not start";
  }

  // Saves a connection of the user's, as a settings tool would: (ssid, id).
  void AddUserConnection(const std::string& ssid, const std::string& id) {
    beamora::dbus::Connection bus;
    ASSERT_EQ(beamora::dbus::Connection::OpenSystem(&bus), 0);
    std::vector<Value> bytes;
    for (char c : ssid) bytes.push_back(Value::Byte(static_cast<uint8_t>(c)));
    std::vector<Value> sections;
    sections.push_back(Value::DictEntry(
        Value::String("connection"),
        Value::Dict({{"id", Value::String(id)}, {"type", Value::String("802-11-wireless")}})));
    sections.push_back(Value::DictEntry(Value::String("802-11-wireless"),
                                        Value::Dict({{"ssid", Value::Array("y", bytes)}})));
    ASSERT_EQ(bus.Call(kNm, kSettingsPath, kSettings, "AddConnection",
                       {Value::Array("{sa{sv}}", std::move(sections))}, nullptr),
              0);
  }
  size_t ConnectionCount() {
    beamora::dbus::Connection bus;
    std::vector<Value> reply;
    if (beamora::dbus::Connection::OpenSystem(&bus) < 0 ||
        bus.Call(kNm, kSettingsPath, kSettings, "ListConnections", {}, &reply) < 0 || reply.empty())
      return 0;
    return reply[0].items().size();
  }

  beamora::test::ScopedEnv fixture_{"BEAMORA_WLANJOIN_FIXTURE", nullptr};
  beamora::test::PrivateBus bus_;
  beamora::test::ScopedEnv system_{"DBUS_SYSTEM_BUS_ADDRESS", bus_.address()};
  std::unique_ptr<beamora::test::ChildProgram> nm_;
};

TEST_F(WlanjoinNetworkManager, ListsOpenWepAndWpa2AccessPoints) {
  CWlanjoin wlan;
  APList list;
  ASSERT_EQ(wlan.ListAP(list, 1), 3);
  ASSERT_EQ(list.size(), 3u);
  struct Want {
    const char* ssid;
    int quality, secured, auth, cipher, channel;
    const char* bssid;
  } const wants[] = {
      {"Cafe Free", 81, 0, kWlanAuthOpen, kWlanCipherNone, 1, "00:11:22:33:44:01"},
      {"Old Router", 45, 1, kWlanAuthWep, kWlanCipherWep, 6, "00:11:22:33:44:02"},
      // Two access points of one network: the stronger one stands for it.
      {"Office \xc3\xa9", 67, 1, kWlanAuthWpa2Psk, kWlanCipherCcmp, 36, "00:11:22:33:44:03"},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(wants[i].ssid);
    const SAPInfo& ap = list[i];
    EXPECT_STREQ(ap.szSSID, wants[i].ssid);
    EXPECT_STREQ(ap.szNetwork, "wlp3s0");
    EXPECT_EQ(ap.nQuality, wants[i].quality);
    EXPECT_EQ(ap.nSecured, wants[i].secured);
    EXPECT_EQ(ap.nAuth, wants[i].auth);
    EXPECT_EQ(ap.nCipher, wants[i].cipher);
    EXPECT_EQ(ap.nChannel, wants[i].channel);
    EXPECT_STREQ(ap.szBssid, wants[i].bssid);
    EXPECT_EQ(wlan.GetAvailableNetworkAuth("wlp3s0", wants[i].ssid), wants[i].auth);
    EXPECT_EQ(wlan.GetAvailableNetworkCipher("", wants[i].ssid), wants[i].cipher);
    EXPECT_EQ(wlan.GetAvailableNetworkChannel("wlp3s0", wants[i].ssid), wants[i].channel);
  }
  EXPECT_EQ(wlan.GetAvailableNetworkAuth("wlp3s0", "Nowhere"), -1);
  EXPECT_EQ(wlan.GetAvailableNetworkAuth("eth9", "Cafe Free"), -1);
  EXPECT_EQ(wlan.GetWEPKey("wlp3s0", "Cafe Free"), "");
  EXPECT_EQ(wlan.DeleteFixProfile("wlp3s0", "no such profile"), 0);
}

// Only a connection a join added goes: the user's own connection of the same network and the
// same name stays, and is the one restored.
TEST_F(WlanjoinNetworkManager, DeletesOnlyTheConnectionAJoinAdded) {
  const std::string ssid = "Old Router";
  const std::string added = CWlanjoin::AddedConnectionName(ssid);
  CWlanjoin wlan;
  ASSERT_EQ(wlan.Wlanjoin("wlp3s0", ssid.c_str(), "12345", kWlanAuthWep), 1);
  ASSERT_EQ(ConnectionCount(), 1u);
  AddUserConnection(ssid, added);
  ASSERT_EQ(ConnectionCount(), 2u);

  EXPECT_EQ(wlan.DeleteFixProfile("wlp3s0", added.c_str()), 1);
  EXPECT_EQ(ConnectionCount(), 1u);
  EXPECT_EQ(wlan.DeleteFixProfile("wlp3s0", added.c_str()), 0) << "the user's stays";
  EXPECT_EQ(ConnectionCount(), 1u);
  // The one left is the user's: a later join takes it instead of adding one.
  EXPECT_EQ(wlan.RestoreNetwork("wlp3s0", ssid.c_str()), 1);
  ASSERT_EQ(wlan.Wlanjoin("wlp3s0", ssid.c_str(), "12345", kWlanAuthWep), 1);
  EXPECT_EQ(ConnectionCount(), 1u);
}

TEST(WlanjoinNoBus, NoBusGivesAnEmptyList) {
  beamora::test::ScopedEnv fixture("BEAMORA_WLANJOIN_FIXTURE", nullptr);
  beamora::test::TempDir dir;
  beamora::test::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS",
                                  "unix:path=" + (dir.path() / "none").string());
  CWlanjoin wlan;
  APList list(2);
  EXPECT_EQ(wlan.ListAP(list, 1), -1);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(wlan.GetWEPKey("wlan0", "x"), "");
}

}  // namespace
