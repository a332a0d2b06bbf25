// The main window's profile save: section "1" replaced, the other sections kept byte for byte,
// the file private and replaced whole.
#include "ProfileSave.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "TestEnv.h"
#include "beamora/base/IniFile.h"

namespace {

namespace fs = std::filesystem;

// Opens in binary so the CRLF line ends come back untouched and can be compared byte for byte with
// kOthers; a file that cannot be opened yields an empty string.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the nested "Beamora_Sender" folder first, writes in binary to keep "\r\n" as written,
// then sets the mode, so a test can start from a readable file such as 0644 and check that the
// save narrows it.
void Write(const fs::path& path, const std::string& text, mode_t mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// Masks with 07777 so only permission, setuid, setgid and sticky bits are compared and the
// file-type bits of st_mode drop out; if stat fails, the zeroed struct gives 0.
mode_t Mode(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Sections "2" and "3" with CRLF ends, holding their own SSID, LoginCode and WPAKey; the save of
// section "1" must leave this exact run of bytes in the file.
const char kOthers[] =
    "[2]\r\nProfileName=Hall\r\nSSID=HallNet\r\nServerIP=10.0.0.2\r\nLoginCode=1111\r\n"
    "WPAKey=secret-2\r\n[3]\r\nProfileName=Lab\r\nServerIP=10.0.0.3\r\n";

class ProfileSaveTest : public ::testing::Test {
 protected:
  // A file one folder below the temporary directory, so the save must create that folder itself.
  fs::path File() const { return dir_.path() / "Beamora_Sender" / "profile.ini"; }
  beamora::test::TempDir dir_;
};

TEST_F(ProfileSaveTest, SectionOneIsReplacedAndTheOthersStay) {
  Write(File(),
        "[1]\r\nProfileName=Old\r\nSSID=OldNet\r\nServerIP=10.0.0.1\r\nUserName=bob\r\n"
        "LoginCode=9999\r\nWPAKey=old-key\r\n" +
            std::string(kOthers),
        0644);
  // Only the name, address and user are set, so the section is expected to hold just those three
  // keys and none of the old SSID, LoginCode or WPAKey.
  ProfileToSave p;
  p.profileName = L"Salle \u00E9t\u00E9";
  p.serverIp = L"10.0.0.9";
  p.userName = L"J\u00FCrgen";
  ASSERT_TRUE(SaveProfileSection(File(), p));

  const std::string text = Read(File());
  EXPECT_NE(text.find(kOthers), std::string::npos) << text;  // byte for byte
  const auto ini = beamora::base::IniFile::Load(File());
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->Keys("1"), (std::vector<std::string>{"ProfileName", "ServerIP", "UserName"}));
  // The wide text is expected back as UTF-8: é (U+00E9) is written as the two bytes C3 A9.
  EXPECT_EQ(ini->Get("1", "ProfileName"), "Salle \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(ini->Get("1", "UserName"), "J\xC3\xBCrgen");
  EXPECT_EQ(ini->Get("1", "LoginCode"), std::nullopt);
  EXPECT_EQ(text.find("OldNet"), std::string::npos);
  EXPECT_EQ(text.find("old-key"), std::string::npos);
  // A file of keys: private, also when it was not before.
  EXPECT_EQ(Mode(File()), 0600u);
}

TEST_F(ProfileSaveTest, ANewFileIsPrivateInAPrivateFolder) {
  ProfileToSave p;
  p.profileName = L"Room";
  p.wifiKey = L"k";
  ASSERT_TRUE(SaveProfileSection(File(), p));
  EXPECT_EQ(Mode(File()), 0600u);
  EXPECT_EQ(Mode(File().parent_path()), 0700u);
  EXPECT_EQ(beamora::base::IniFile::Load(File())->Get("1", "WPAKey"), "k");
  // Only the file is left in the folder: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(File().parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(ProfileSaveTest, TheNetworkIsSavedOnlyWhenThisConnectionJoinedIt) {
  struct Case {
    const wchar_t* ssid;
    bool used;
    bool saved;
  };
  // Only the first case is expected to write SSID: the network must have been joined by this
  // connection, be non-empty and differ from kExistingNetwork.
  const Case cases[] = {{L"RoomNet", true, true},
                        {L"RoomNet", false, false},
                        {L"", true, false},
                        {kExistingNetwork, true, false}};
  // Every case saves over the same file, so each replaces the section "1" left by the case before
  // it.
  for (const Case& c : cases) {
    ProfileToSave p;
    p.profileName = L"Room";
    p.ssid = c.ssid;
    p.ssidUsed = c.used;
    ASSERT_TRUE(SaveProfileSection(File(), p));
    EXPECT_EQ(beamora::base::IniFile::Load(File())->Get("1", "SSID").has_value(), c.saved);
  }
}

TEST_F(ProfileSaveTest, BadInputChangesNothing) {
  // LF line ends, unlike kOthers, so the final comparison shows that neither refused save rewrote
  // anything.
  const std::string before = "[1]\nProfileName=Old\n" + std::string(kOthers);
  Write(File(), before, 0600);
  // No profile name: the save is expected to fail.
  ProfileToSave nameless;
  EXPECT_FALSE(SaveProfileSection(File(), nameless));
  ProfileToSave broken;
  broken.profileName = L"Room";
  // A line break inside a value would split the INI line, and the save is expected to refuse it.
  broken.wifiKey = L"line\nbreak";
  EXPECT_FALSE(SaveProfileSection(File(), broken));
  EXPECT_EQ(Read(File()), before);
}

}  // namespace
