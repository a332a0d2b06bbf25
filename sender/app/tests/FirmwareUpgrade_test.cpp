// The firmware upgrade against the upgrade stand-in loaded by class id from the lib folder,
// which records the calls it gets.
#include "FirmwareUpgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace beamora::sender;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each line comes without its newline. A log that was never written gives an empty vector, which
// is how a case that expects no calls passes.
std::vector<std::string> Lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class FirmwareUpgradeTest : public testing::Test {
 protected:
  void SetUp() override {
    // A folder per process id keeps test processes running at the same time from sharing one log
    // or image.
    dir_ = fs::temp_directory_path() / ("fwtest-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    log_ = dir_ / "calls.log";
    image_ = dir_ / "box.img";
    // The image holds three bytes, which is why the expected description says size="3".
    std::ofstream(image_) << "abc";
    setenv("FWUPGRADE_LOG", log_.c_str(), 1);
    unsetenv("FWUPGRADE_FAIL");
  }
  void TearDown() override {
    unsetenv("FWUPGRADE_LOG");
    unsetenv("FWUPGRADE_FAIL");
    fs::remove_all(dir_);
  }
  fs::path dir_, log_, image_;
};

TEST_F(FirmwareUpgradeTest, DescribesThenUpgradesInAPrivateFolderRemovedAtTheEnd) {
  std::string description;
  {
    FirmwareUpgrade upgrade;
    ASSERT_TRUE(upgrade.HasObject()) << upgrade.error();
    EXPECT_EQ(upgrade.UpgradeReceiver(4711, "192.168.1.20", image_), kFirmwareStarted);
    description = upgrade.DescriptionPath();
    const std::vector<std::string> calls = Lines(log_);
    // Exactly two calls are expected, the description first and then the upgrade that uses its
    // path.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "CreateUpgradeXml [][][][] " + image_.string() + " " + description);
    EXPECT_EQ(calls[1], "UpgradeDmpBox 4711 192.168.1.20 " + description + " -1");
    EXPECT_EQ(ReadAll(description),
              "<appliance><image name=\"box.img\" size=\"3\" sha256=\""
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"/></appliance>\n");
    struct stat st {};
    ASSERT_EQ(stat(fs::path(description).parent_path().c_str(), &st), 0);
    // Only the owner may enter the folder that holds the description (mode 0700).
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(fs::exists(fs::path(description).parent_path()));
}

TEST_F(FirmwareUpgradeTest, FailuresAndRefusals) {
  struct Case {
    const char* name;
    const char* fail;  // the operation the stand-in fails
    bool withLibrary;
    const char* address;
    int result;
    std::vector<std::string> operations;  // called, in order
  };
  const Case cases[] = {
      {"describe fails: no upgrade asked",
       "CreateUpgradeXml",
       true,
       "10.0.0.2",
       kFirmwareDescribeFailed,
       {"CreateUpgradeXml"}},
      {"upgrade fails",
       "UpgradeDmpBox",
       true,
       "10.0.0.2",
       kFirmwareUpgradeFailed,
       {"CreateUpgradeXml", "UpgradeDmpBox"}},
      {"no plug-in", nullptr, false, "10.0.0.2", kFirmwareNoObject, {}},
      {"not connected", nullptr, true, "", kFirmwareNotConnected, {}},
  };
  for (const Case& c : cases) {
    // The log is removed before each case so that only this case's calls are read back.
    fs::remove(log_);
    if (c.fail != nullptr) {
      setenv("FWUPGRADE_FAIL", c.fail, 1);
    } else {
      unsetenv("FWUPGRADE_FAIL");
    }
    // An empty string uses the default lib folder. dir_ holds no library, so loading fails,
    // HasObject is false and error() is set.
    FirmwareUpgrade upgrade(c.withLibrary ? std::string() : dir_.string());
    EXPECT_EQ(upgrade.HasObject(), c.withLibrary) << c.name;
    if (!c.withLibrary) {
      EXPECT_FALSE(upgrade.error().empty()) << c.name;
    }
    EXPECT_EQ(upgrade.UpgradeReceiver(1, c.address, image_), c.result) << c.name;
    std::vector<std::string> called;
    // Only the operation name, the text before the first space, is compared.
    for (const std::string& line : Lines(log_)) called.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(called, c.operations) << c.name;
  }
}

}  // namespace
