// The Wi-Fi library stand-in over a fixture file: the record layout callers read at fixed
// places, the fixture's entries and keys, and what bad lines give.

#include "Wlanjoin.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>

#include "TestEnv.h"

namespace {

// Each field's offset and the record's total size are checked separately, so moving a field fails
// here even when the record's size stays the same.
TEST(Wlanjoin, RecordFieldsLieWhereCallersReadThem) {
  EXPECT_EQ(sizeof(SAPInfo), 2328u);
  EXPECT_EQ(offsetof(SAPInfo, szSSID), 0u);
  EXPECT_EQ(offsetof(SAPInfo, szNetwork), 128u);
  EXPECT_EQ(offsetof(SAPInfo, nQuality), 256u);
  EXPECT_EQ(offsetof(SAPInfo, nSecured), 260u);
}

TEST(Wlanjoin, FixtureGivesEntriesAndStoredKeys) {
  beamora::test::TempDir dir;
  const auto file = dir.path() / "aps.txt";
  // The comment line, the blank line and Broken (four fields, a word for its quality) are not
  // listed; Odd, ending in CR LF, is kept with its out-of-range numbers read as 0, so three
  // entries come back in file order.
  std::ofstream(file) << "# ssid|adapter|quality|secured|auth|cipher|channel|key\n"
                         "Home|wlan0|88|1|7|4|11|secret-wpa\n"
                         "\n"
                         "Guest|wlan0|30|0|1|0|6|\n"
                         "Broken|wlan0|lots|1\n"
                         "Odd|wlan0|250|7|1|0|999\r\n";
  beamora::test::ScopedEnv env("BEAMORA_WLANJOIN_FIXTURE", file.string());
  CWlanjoin wlan;
  APList list;
  ASSERT_EQ(wlan.ListAP(list, 1), 3);
  EXPECT_STREQ(list[0].szSSID, "Home");
  EXPECT_EQ(list[0].nQuality, 88);
  EXPECT_EQ(list[0].nSecured, 1);
  EXPECT_EQ(list[1].nSecured, 0);
  // Out-of-range numbers read as 0, never as what they claim.
  EXPECT_STREQ(list[2].szSSID, "Odd");
  EXPECT_EQ(list[2].nQuality, 0);
  EXPECT_EQ(list[2].nSecured, 0);
  EXPECT_EQ(list[2].nChannel, 0);
  // Home's auth and cipher columns come back as these named constants, looked up by adapter and
  // SSID.
  EXPECT_EQ(wlan.GetAvailableNetworkAuth("wlan0", "Home"), kWlanAuthWpa2Psk);
  EXPECT_EQ(wlan.GetAvailableNetworkCipher("wlan0", "Home"), kWlanCipherCcmp);
  EXPECT_EQ(wlan.GetAvailableNetworkChannel("wlan0", "Guest"), 6);
  EXPECT_EQ(wlan.GetWEPKey("wlan0", "Home"), "secret-wpa");
  // An empty last field gives an empty key, and so does a null SSID.
  EXPECT_EQ(wlan.GetWEPKey("wlan0", "Guest"), "");
  EXPECT_EQ(wlan.GetWEPKey("wlan0", nullptr), "");
}

TEST(Wlanjoin, MissingFixtureListsNothing) {
  beamora::test::ScopedEnv env("BEAMORA_WLANJOIN_FIXTURE", "/nonexistent/aps.txt");
  CWlanjoin wlan;
  // The list holds one element beforehand and comes back empty, so ListAP replaces the caller's
  // contents rather than appending to them.
  APList list(1);
  EXPECT_EQ(wlan.ListAP(list, 1), 0);
  EXPECT_TRUE(list.empty());
}

}  // namespace
