// The Wi-Fi library stand-in against NetworkManager as python3-dbusmock simulates it on a
// private bus: what each kind of access point lists as.

#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ChildProgram.h"
#include "PrivateBus.h"
#include "TestEnv.h"
#include "Wlanjoin.h"

namespace {

TEST(WlanjoinNetworkManager, ListsOpenWepAndWpa2AccessPoints) {
  if (::access("/usr/lib/python3/dist-packages/dbusmock", F_OK) != 0)
    GTEST_SKIP() << "python3-dbusmock is not installed";
  beamora::test::ScopedEnv fixture("BEAMORA_WLANJOIN_FIXTURE", nullptr);
  beamora::test::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  beamora::test::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  beamora::test::ChildProgram nm(
      {"/usr/bin/python3",
       (beamora::test::SourceDir() / "standins/wlanjoin/tests/nm_mock.py").string()});
  ASSERT_TRUE(nm.WaitLine("ready", std::chrono::seconds(20))) << "the simulation did not start";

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

TEST(WlanjoinNetworkManager, NoBusGivesAnEmptyList) {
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
