// Where a login row's client writes its log: the settings file's keys, and a receiver name that
// becomes one safe file inside the log folder whatever it holds.

#include "CKVLoginItem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "ListTestSupport.h"
#include "TestEnv.h"

namespace beamora::sender::ui::test {
namespace {

namespace fs = std::filesystem;
using ::testing::_;

// Overwrites the file with the section header followed by body, creating its folder first.
void WriteSettings(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "[Beamora_Sender]\n" << body;
}

// Missing keys give level 600 with append on; level names match only in upper case and numbers are
// not accepted, both falling back to 600.
TEST(ClientLogSettingsTest, KeysOfTheSettingsFile) {
  const struct {
    const char* body;
    int level;
    bool append;
    bool has_folder;
  } cases[] = {
      {"", 600, true, false},
      {"LogFile=/var/tmp/x\nLogLevel=WARN\n", 400, true, true},
      {"LogFile=/var/tmp/x\nLogLevel=warn\n", 600, true, true},
      {"LogFile=/var/tmp/x\nLogLevel=DEBUG\nLogAppend=TRUE\n", 700, true, true},
      {"LogFile=/var/tmp/x\nLogLevel=FATAL\nLogAppend=no\n", 0, false, true},
      {"LogFile=/var/tmp/x\nLogLevel=ERROR\nLogAppend=false\n", 300, false, true},
      {"LogFile=/var/tmp/x\nLogLevel=1000\n", 600, true, true},
  };
  beamora::test::TempDir dir;
  const fs::path file = dir.path() / "Beamora_Sender.ini";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    WriteSettings(file, c.body);
    const ClientLogSettings s = CKVLoginItem::ReadClientLogSettings(file);
    // WARN gives 400, ERROR 300, DEBUG 700 and FATAL 0; LogAppend is off for "no" and "false" and
    // on for "TRUE".
    EXPECT_EQ(s.level, c.level);
    EXPECT_EQ(s.append, c.append);
    EXPECT_EQ(!s.folder.empty(), c.has_folder);
  }
  WriteSettings(file, "LogFile=logs\n");
  EXPECT_EQ(CKVLoginItem::ReadClientLogSettings(file).folder, dir.path() / "logs")
      << "a relative folder is the settings folder's";
}

// Each name becomes one file name: slashes, backslashes and control characters turn into '_',
// leading dots are dropped, ".." and the empty name give no path, and the name is cut to 64 bytes
// before the address is appended.
TEST(ClientLogSettingsTest, EveryNameBecomesOneFileInsideTheFolder) {
  const fs::path folder = "/var/log/beamora";
  const uint32_t address = 0x0A01A8C0;  // 192.168.1.10
  const std::string long_name(300, 'n');
  const struct {
    std::string name;
    std::optional<std::string> file;
  } cases[] = {
      {"Hall", "Hall-192.168.1.10.log"},
      {"../../x", "_.._x-192.168.1.10.log"},
      {"..", std::nullopt},
      {"", std::nullopt},
      {".hidden", "hidden-192.168.1.10.log"},
      {"a/b\\c\n\x7f", "a_b_c__-192.168.1.10.log"},
      {long_name, std::string(64, 'n') + "-192.168.1.10.log"},
      // Cut before a character, never inside one.
      {std::string(63, 'n') + "\xC3\xA9", std::string(63, 'n') + "-192.168.1.10.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = CKVLoginItem::ClientLogPath(folder, c.name, address);
    ASSERT_EQ(path.has_value(), c.file.has_value());
    if (!path) continue;
    EXPECT_EQ(path->parent_path(), folder);
    EXPECT_EQ(path->filename().string(), *c.file);
  }
  // A trailing slash on the folder does not change the file's parent.
  EXPECT_EQ(CKVLoginItem::ClientLogPath("/var/log/beamora/", "Hall", address)->parent_path(),
            folder);
}

class ClientLogTest : public ListTest {
 protected:
  // XDG_DATA_HOME points at a temporary folder, so the settings file is read from its
  // Beamora_Sender folder.
  void SetUp() override {
    ListTest::SetUp();
    settings_ = data_.path() / "Beamora_Sender" / "Beamora_Sender.ini";
  }
  beamora::test::TempDir data_;
  beamora::test::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
  fs::path settings_;
};

// Each login item hands its client a path inside LogFile, with the level 400 and the append flag
// taken from the settings file.
TEST_F(ClientLogTest, EachReceiverLogsIntoItsOwnFileInsideLogFile) {
  const fs::path logs = data_.path() / "logs" / "clients";
  WriteSettings(settings_, "LogFile=" + logs.string() + "\nLogLevel=WARN\nLogAppend=TRUE\n");
  const fs::path cwd = fs::current_path();
  MakeList(4);
  std::vector<std::string> paths;
  const std::string long_name(300, 'x');
  for (const std::string& name : {std::string("../../x"), long_name, std::string("Hall")}) {
    clients_.push_back(std::make_unique<NiceClient>());
    EXPECT_CALL(*clients_.back(), SetLog(_, 400, true)).WillOnce([&](const char* path, int, bool) {
      paths.emplace_back(path);
      return 0;
    });
    list_->AddLoginItem(clients_.back().get(), 0x0100007F, std::wstring(name.begin(), name.end()));
  }
  ASSERT_EQ(paths.size(), 3u);
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    EXPECT_EQ(fs::path(p).parent_path(), logs);
  }
  // The traversal name and the long name land in different files.
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_EQ(fs::current_path(), cwd) << "the current folder stays";
  struct stat st {};
  ASSERT_EQ(::stat(logs.c_str(), &st), 0);
  // The log folder is created with owner-only permissions, 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Without a settings file, or with an empty name, SetLog is never called and no file named after
// the address alone appears.
TEST_F(ClientLogTest, NoLogFileOrNoNameLeavesTheClientsLogAlone) {
  MakeList(4);
  clients_.push_back(std::make_unique<NiceClient>());
  EXPECT_CALL(*clients_.back(), SetLog(_, _, _)).Times(0);
  list_->AddLoginItem(clients_.back().get(), 0x0100007F, L"Hall");  // no settings file
  WriteSettings(settings_, "LogFile=" + (data_.path() / "logs").string() + "\n");
  list_->AddLoginItem(clients_.back().get(), 0x0100007F, L"");
  EXPECT_FALSE(fs::exists(data_.path() / "logs" / "-127.0.0.1.log"));
}

}  // namespace
}  // namespace beamora::sender::ui::test
