// The profile file: what each fixture reads as, what a save writes (read back by crudini as
// well), the file's rights, and that a failed write keeps the old file whole.

#include "ProfileStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "TestEnv.h"
#include "beamora/base/IniFile.h"

namespace beamora::sender::ui::test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory; the profile sits at
// <dir>/Beamora_Sender/profile.ini.
class ProfileStoreTest : public ::testing::Test {
 protected:
  fs::path File() const { return dir_.path() / "Beamora_Sender" / "profile.ini"; }
  // Creates the folder first, because a store under test may have removed it.
  void Write(const std::string& text) {
    fs::create_directories(File().parent_path());
    std::ofstream(File(), std::ios::binary) << text;
  }
  std::string Text() const {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  beamora::test::TempDir dir_;
};

// The default store's file is <XDG_DATA_HOME>/Beamora_Sender/profile.ini, the same path the
// fixture builds.
TEST_F(ProfileStoreTest, DefaultFileIsUnderTheDataHome) {
  beamora::test::ScopedEnv data("XDG_DATA_HOME", dir_.path().string());
  EXPECT_EQ(ProfileStore().File(), File());
}

// Reading stops at the first section that is missing or has no name. "sections 1 and 3" yields one
// profile because section 2 is absent, and a nameless section 1 yields none even when section 2
// has a name. LoadFirst has a value only when section 1 has a non-empty name.
TEST_F(ProfileStoreTest, ReadsFixtures) {
  struct Case {
    const char* name;
    const char* text;
    size_t count;
    bool first;
  } const cases[] = {
      {"missing file", nullptr, 0, false},
      {"empty file", "", 0, false},
      {"sections 1 and 3", "[1]\nProfileName=a\n[3]\nProfileName=c\n", 1, true},
      {"no section 1", "[2]\nProfileName=b\n", 0, false},
      {"nameless 1", "[1]\nSSID=x\n[2]\nProfileName=b\n", 0, false},
      {"empty name", "[1]\nProfileName=\n", 0, false},
      {"three", "[1]\nProfileName=a\n[2]\nProfileName=b\n[3]\nProfileName=c\n", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so "missing file" really finds no file.
    fs::remove_all(File().parent_path());
    if (c.text) Write(c.text);
    const ProfileStore store(File());
    EXPECT_EQ(store.LoadAll().size(), c.count);
    EXPECT_EQ(store.LoadFirst().has_value(), c.first);
  }
}

TEST_F(ProfileStoreTest, MissingKeysReadEmptyAndNeverCarryOver) {
  Write(
      "[1]\nProfileName=Room 1\nSSID=net\nServerIP=10.0.0.2\nUserName=alice\nLoginCode=1234\n"
      "WPAKey=secret12\n[2]\nProfileName=Room 2\n");
  const ProfileStore store(File());
  const auto all = store.LoadAll();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0],
            (ConnectionProfile{L"Room 1", L"net", L"10.0.0.2", L"alice", L"1234", L"secret12"}));
  EXPECT_EQ(all[1], ConnectionProfile{L"Room 2"});

  Write("[1]\nProfileName=Room 2\n");
  const auto first = store.LoadFirst();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (ConnectionProfile{L"Room 2", L"", L"0.0.0.0", L"", L"", L""}));
}

// Names that are empty or only blanks are dropped. The survivors are numbered 1 and 2 with no gap,
// empty values get no key, and LoginCode is never written even when set, so 1234 and 9999 read
// back empty.
TEST_F(ProfileStoreTest, SaveSkipsNamelessProfilesAndWritesNoEmptyKeyNorLoginCode) {
  const ProfileStore store(File());
  const std::vector<ConnectionProfile> list = {
      {L"Room 1", L"net", L"10.0.0.2", L"", L"1234", L"secret12"},
      {L"", L"lost", L"10.0.0.3", L"bob", L"", L""},
      {L" \t ", L"blanks read back empty", L"10.0.0.5", L"", L"", L""},
      {L"Room 3", L"", L"10.0.0.4", L"carol", L"9999", L""},
  };
  ASSERT_TRUE(store.Save(list));
  const auto ini = beamora::base::IniFile::Load(File());
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->Sections(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ini->Keys("1"),
            (std::vector<std::string>{"ProfileName", "SSID", "ServerIP", "WPAKey"}));
  EXPECT_EQ(ini->Keys("2"), (std::vector<std::string>{"ProfileName", "ServerIP", "UserName"}));
  EXPECT_EQ(Text().find("LoginCode"), std::string::npos);

  const auto back = store.LoadAll();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], (ConnectionProfile{L"Room 1", L"net", L"10.0.0.2", L"", L"", L"secret12"}));
  EXPECT_EQ(back[1], (ConnectionProfile{L"Room 3", L"", L"10.0.0.4", L"carol", L"", L""}));
}

// A save replaces all three old sections with the one given. A list that ends up with no named
// profile, whether empty or nameless only, returns false and deletes the file.
TEST_F(ProfileStoreTest, SaveReplacesTheOldSectionsAndAnEmptyListRemovesTheFile) {
  Write("[1]\nProfileName=a\n[2]\nProfileName=b\n[3]\nProfileName=c\n");
  const ProfileStore store(File());
  ASSERT_TRUE(store.Save({{L"only"}}));
  EXPECT_EQ(store.LoadAll(), (std::vector<ConnectionProfile>{{L"only"}}));

  EXPECT_FALSE(store.Save({}));
  EXPECT_FALSE(fs::exists(File()));
  Write("[1]\nProfileName=a\n");
  EXPECT_FALSE(store.Save({{L"", L"ssid"}}));
  EXPECT_FALSE(fs::exists(File()));
}

// The file is created with mode 0600 and its folder with 0700. Afterwards the folder holds that
// file alone.
TEST_F(ProfileStoreTest, NewFileIsPrivateInAPrivateFolder) {
  const ProfileStore store(File());
  ASSERT_TRUE(store.Save({{L"Room", L"net", L"", L"", L"", L"key12345"}}));
  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(File().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Leaves no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(File().parent_path()), fs::directory_iterator()),
            1);
}

// Wide values are written as UTF-8 bytes and read back equal, through LoadAll and LoadFirst.
TEST_F(ProfileStoreTest, NonAsciiValuesRoundTripAsUtf8) {
  const ProfileStore store(File());
  const ConnectionProfile p{
      L"Salle \u00e9t\u00e9", L"r\u00e9seau", L"192.168.1.5", L"J\u00fcrgen \u5f20", L"",
      L"cl\u00e9-wifi"};
  ASSERT_TRUE(store.Save({p}));
  EXPECT_NE(Text().find("UserName=J\xc3\xbcrgen \xe5\xbc\xa0"), std::string::npos) << Text();
  EXPECT_EQ(store.LoadAll(), std::vector<ConnectionProfile>{p});
  EXPECT_EQ(store.LoadFirst(), p);
}

// A newline inside a value is stored as a space. The name keeps "LoginCode=1" as plain text, and
// no LoginCode key appears.
TEST_F(ProfileStoreTest, LineBreaksInAValueCannotForgeKeys) {
  const ProfileStore store(File());
  ASSERT_TRUE(store.Save({{L"Room\nLoginCode=1", L"net"}}));
  const auto back = store.LoadAll();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].ProfileName, L"Room LoginCode=1");
  EXPECT_EQ(back[0].LoginCode, L"");
}

// Skipped when crudini is absent. Values with spaces, '=' and ';' must come back from crudini
// verbatim; stderr is folded in so that any error shows in the failure.
TEST_F(ProfileStoreTest, CrudiniReadsEveryValue) {
  if (::access("/usr/bin/crudini", X_OK) != 0) GTEST_SKIP() << "crudini is not installed";
  const ProfileStore store(File());
  ASSERT_TRUE(store.Save({{L"Room 1", L"net one", L"10.0.0.2", L"J\u00fcrgen", L"", L"k=ey;1"},
                          {L"Room 2", L"", L"10.0.0.9"}}));
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } const cases[] = {
      {"1", "ProfileName", "Room 1"},     {"1", "SSID", "net one"},  {"1", "ServerIP", "10.0.0.2"},
      {"1", "UserName", "J\xc3\xbcrgen"}, {"1", "WPAKey", "k=ey;1"}, {"2", "ProfileName", "Room 2"},
      {"2", "ServerIP", "10.0.0.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " " + c.key);
    const std::string command =
        "crudini --get '" + File().string() + "' " + c.section + " " + c.key + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << out;
    EXPECT_EQ(out, std::string(c.value) + "\n");
  }
}

// The save runs in a forked child so the file-size limit binds only the child.
TEST_F(ProfileStoreTest, FailedWriteKeepsTheOldFileWhole) {
  const ProfileStore store(File());
  ASSERT_TRUE(store.Save({{L"old", L"net", L"10.0.0.1"}}));
  const std::string before = Text();
  // A child whose files may not grow past a few bytes: the new file cannot be written whole.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Fifty profiles are far more than 16 bytes. The child exits 0 only if Save reports failure,
    // and _exit keeps it from running the parent's exit handlers.
    const std::vector<ConnectionProfile> big(50, ConnectionProfile{L"new", L"x", L"10.0.0.2"});
    ::_exit(store.Save(big) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
  // The old file is byte-for-byte intact, and no temporary file is left beside it.
  EXPECT_EQ(Text(), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(File().parent_path()), fs::directory_iterator()),
            1);
}

}  // namespace
}  // namespace beamora::sender::ui::test
