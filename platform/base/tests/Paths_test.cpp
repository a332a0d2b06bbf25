#include "beamora/base/Paths.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "TestEnv.h"
#include "beamora/base/File.h"
#include "beamora/base/SystemError.h"

namespace beamora::base {
namespace {

namespace fs = std::filesystem;

using beamora::test::ScopedEnv;

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string Contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int EntryCount(const fs::path& dir) {
  return static_cast<int>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(PathsTest, ProgramAndLibFolders) {
  const fs::path bin = fs::canonical(test::BinaryDir());
  EXPECT_EQ(ProgramFolder(), (bin / "tests").string());
  EXPECT_EQ(ProgramLibFolder(), (bin / "lib").string());
}

TEST(PathsTest, LocalAppDataFollowsXdgWithFallback) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/data/xdg", "/home/u", "/data/xdg"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {"relative/dir", "/home/u", "/home/u/.local/share"},  // relative values are ignored
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(LocalAppDataFolder(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  const std::string from_passwd = LocalAppDataFolder();
  ASSERT_FALSE(from_passwd.empty());
  EXPECT_EQ(from_passwd.front(), '/');
  EXPECT_TRUE(from_passwd.ends_with("/.local/share"));
}

TEST(PathsTest, RuntimeFolderFollowsXdgOrAPrivateFallback) {
  {
    ScopedEnv run("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(RuntimeFolder(), "/run/user/4242");
  }
  ScopedEnv run("XDG_RUNTIME_DIR", nullptr);
  const std::string fallback = "/tmp/beamora-runtime-" + std::to_string(getuid());
  // A test run leaves nothing it made: the fallback goes again unless it was there before.
  struct RemoveIfNew {
    std::string path;
    bool existed;
    ~RemoveIfNew() {
      if (!existed) rmdir(path.c_str());
    }
  } cleanup{fallback, access(fallback.c_str(), F_OK) == 0};
  std::string why;
  const std::string folder = RuntimeFolder(&why);
  ASSERT_EQ(folder, fallback) << why;
  // A fallback opened to others is closed again before use.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(RuntimeFolder(), folder);
  EXPECT_EQ(ModeOf(folder), 0700u);
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, getuid());
}

TEST(PathsTest, CreateFolderTreeSetsTheModeOnEveryNewFolder) {
  test::TempDir tmp;
  ScopedUmask mask(077);
  const fs::path deep = tmp.path() / "a" / "b" / "c";
  EXPECT_EQ(CreateFolderTree(deep.string(), 0750), 0);
  for (const fs::path& p : {tmp.path() / "a", tmp.path() / "a" / "b", deep}) {
    EXPECT_EQ(ModeOf(p), 0750u) << p;
  }
  // Existing folders are fine and keep their mode.
  EXPECT_EQ(CreateFolderTree(deep.string()), 0);
  EXPECT_EQ(ModeOf(deep), 0750u);
  EXPECT_EQ(CreateFolderTree((tmp.path() / "d").string() + "/"), 0);
  EXPECT_EQ(ModeOf(tmp.path() / "d"), 0700u);

  std::ofstream(tmp.path() / "file") << "x";
  EXPECT_EQ(CreateFolderTree((tmp.path() / "file").string()), kErrorAlreadyExists);
  EXPECT_EQ(CreateFolderTree((tmp.path() / "file" / "below").string()), kErrorPathNotFound);
  EXPECT_EQ(CreateFolderTree(""), kErrorPathNotFound);
}

TEST(PathsTest, ReplaceFileAtomicallyWritesWithTheChosenMode) {
  test::TempDir tmp;
  ScopedUmask mask(077);
  const fs::path file = tmp.path() / "profile.ini";
  const std::string binary("a\0b\r\n", 5);
  ASSERT_EQ(ReplaceFileAtomically(file.string(), binary, 0644), 0);
  EXPECT_EQ(Contents(file), binary);
  EXPECT_EQ(ModeOf(file), 0644u);

  ASSERT_EQ(ReplaceFileAtomically(file.string(), "second", 0600), 0);
  EXPECT_EQ(Contents(file), "second");
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(EntryCount(tmp.path()), 1);  // no temporary file left behind

  ASSERT_EQ(ReplaceFileAtomically(file.string(), "", 0600), 0);
  EXPECT_EQ(Contents(file), "");
}

TEST(PathsTest, FailedReplacementLosesNothing) {
  test::TempDir tmp;
  const fs::path dir = tmp.path() / "in-the-way";
  fs::create_directory(dir);
  std::ofstream(dir / "keep") << "kept";
  // A folder where the file should go: the rename fails, the folder and its content stay.
  EXPECT_NE(ReplaceFileAtomically(dir.string(), "new", 0600), 0);
  EXPECT_EQ(Contents(dir / "keep"), "kept");
  EXPECT_EQ(EntryCount(tmp.path()), 1);

  EXPECT_EQ(ReplaceFileAtomically((tmp.path() / "missing" / "f").string(), "x", 0600),
            kErrorFileNotFound);
  EXPECT_EQ(ReplaceFileAtomically("", "x", 0600), kErrorPathNotFound);
  EXPECT_EQ(EntryCount(tmp.path()), 1);
}

// Someone else (or something) holds <tmp>/beamora-runtime-<uid>: the runtime folder is a private
// one, said on standard error once. (That other processes of the user take the same one is
// ProcessSeams' test with the single-instance mutex.)
TEST(PathsTest, RuntimeFolderFallsBackToAPrivateOneWhenTheSharedNameIsNotOurs) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void(const fs::path&, const fs::path& elsewhere)> squat;
    const char* said;
  } cases[] = {
      {"another user's folder", true,
       [](const fs::path& p, const fs::path&) {
         fs::create_directory(p);
         ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
       },
       "belongs to another user (uid 65534)"},
      {"another user's open folder", true,
       [](const fs::path& p, const fs::path&) {
         fs::create_directory(p);
         ASSERT_EQ(chmod(p.c_str(), 0777), 0);
         ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
       },
       "belongs to another user (uid 65534)"},
      {"a link", false,
       [](const fs::path& p, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, p);
       },
       "is not a folder"},
      {"a file", false, [](const fs::path& p, const fs::path&) { std::ofstream(p) << "x"; },
       "is not a folder"},
  };
  ScopedEnv run("XDG_RUNTIME_DIR", nullptr);
  for (const Case& c : cases) {
    if (c.needs_root && !root) continue;  // only root can hand a folder to another user
    test::TempDir tmp, data;
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    ScopedEnv xdg("XDG_DATA_HOME", data.path().c_str());
    const fs::path shared = tmp.path() / ("beamora-runtime-" + std::to_string(getuid()));
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    c.squat(shared, elsewhere);

    testing::internal::CaptureStderr();
    std::string why;
    const std::string folder = RuntimeFolder(&why);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(folder.empty()) << c.name << ": " << why;
    EXPECT_TRUE(folder.starts_with(shared.string() + ".")) << c.name << ": " << folder;
    EXPECT_EQ(folder.size(), shared.string().size() + 7) << folder;
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_uid, getuid()) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
    EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
    EXPECT_NE(said.find(shared.string()), std::string::npos) << c.name << ": " << said;
    EXPECT_NE(said.find(folder), std::string::npos) << c.name << ": " << said;
    // Said once per process; the squatter's folder and the folder it links to are left alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RuntimeFolder(), folder);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(EntryCount(elsewhere), 0) << c.name;

    // The recorded folder opened to others is closed again; gone, a new one is made.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RuntimeFolder(), folder);
    EXPECT_EQ(ModeOf(folder), 0700u);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    const std::string next = RuntimeFolder();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(next, folder);
    EXPECT_TRUE(next.starts_with(shared.string() + ".")) << next;
    if (c.needs_root) {
      ASSERT_EQ(chown(shared.c_str(), 0, 0), 0);  // so the TempDir can go
    }
  }
}

}  // namespace
}  // namespace beamora::base
