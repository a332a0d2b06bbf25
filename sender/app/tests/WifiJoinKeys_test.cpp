// The Wi-Fi switch's recovery keys go through the real settings file; a key the file does not
// take reaches the application's log by name, since the next start needs it to put the PC's
// network back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LogPrint.h"
#include "SenderSettings.h"
#include "TestEnv.h"
#include "WifiJoin.h"

namespace {

namespace fs = std::filesystem;
using beamora::test::ReadFileText;
using beamora::test::ScopedEnv;
using beamora::test::TempDir;

// Reads and writes the settings as the main window does; no dialog is ever needed here.
class SettingsHost : public WifiJoinHost {
 public:
  explicit SettingsHost(SenderSettings& settings) : settings_(settings) {}
  std::wstring ReadSetting(const std::wstring& key) override { return settings_.ReadSetting(key); }
  bool WriteSetting(const std::wstring& key, const std::wstring& value) override {
    return settings_.WriteSetting(key, value);
  }
  bool ChooseAccessPoint(const std::vector<SAPInfo>&, const std::wstring&, size_t*) override {
    return false;
  }
  bool AskKey(int, const std::wstring&, std::wstring*) override { return false; }

 private:
  SenderSettings& settings_;
};

TEST(WifiJoinKeysTest, ARecoveryKeyTheSettingsDidNotTakeIsLogged) {
  const char* const keys[] = {"SelectAPName", "oldAPName", "oldNTName", "isKVZCFlag", "isRestore"};
  struct Case {
    const char* name;
    bool blocked;  // the settings folder's place holds a regular file
  } const cases[] = {{"writable", false}, {"folder is a file", true}};
  for (const Case& c : cases) {
    TempDir data, start, logs;
    fs::path home = data.path();
    if (c.blocked) {
      std::ofstream(data.path() / "blocker") << "not a folder";
      home = data.path() / "blocker";
    }
    ScopedEnv xdg("XDG_DATA_HOME", home.c_str());
    SenderSettings settings(start.path().string());
    settings.LoadSettings();
    SettingsHost host(settings);
    const fs::path log = logs.path() / "app.log";
    Logger logger;
    ASSERT_EQ(logger.open(log.c_str(), LogLevel::kDebug, false), 0);
    LogPrint(logger, __FILE__, __LINE__, LogLevel::kDebug, "start");

    WifiJoin join(host, &logger);
    join.StartUp();

    const std::string text = ReadFileText(log);
    for (const char* key : keys) {
      const std::string line = std::string("Wi-Fi setting ") + key + " was not written";
      EXPECT_EQ(text.find(line) != std::string::npos, c.blocked) << c.name << ": " << key;
    }
    if (!c.blocked) {
      EXPECT_EQ(settings.ReadSetting(L"isKVZCFlag"), L"0");
      EXPECT_EQ(settings.ReadSetting(L"isRestore"), L"0");
    }
  }
}

}  // namespace
