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

// The desktop folder as xdg-user-dirs names it, read without running the file: only $HOME is
// expanded, '\' quotes the next character, a malformed entry is skipped, the last entry wins.
TEST(PathsTest, UserDesktopFolderIsTheOneTheDesktopNames) {
  test::TempDir config;
  ScopedEnv home("HOME", "/home/anna");
  ScopedEnv xdgConfig("XDG_CONFIG_HOME", config.path().string());
  ScopedEnv desktopEnv("XDG_DESKTOP_DIR", nullptr);
  const fs::path file = config.path() / "user-dirs.dirs";
  struct Case {
    const char* file;  // null: no user-dirs file
    std::string expected;
  } cases[] = {
      {nullptr, "/home/anna/Desktop"},
      {"# a German "
       "desktop\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
       "/home/anna/Schreibtisch"},
      {"XDG_DESKTOP_DIR=\"/srv/desks/anna/\"", "/srv/desks/anna"},
      {"  XDG_DESKTOP_DIR = \"$HOME/Mein \\\"Tisch\\\\\"\n", "/home/anna/Mein \"Tisch\\"},
      {"XDG_DESKTOP_DIR=\"$HOME/$(touch pwned)`id`\"\n", "/home/anna/$(touch pwned)`id`"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", ""},   // turned off: there is no desktop folder
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", ""},  // the same
      {"XDG_DESKTOP_DIR=\"$HOMEWORK/x\"\n", "/home/anna/Desktop"},
      {"XDG_DESKTOP_DIR=\"relative/x\"\n", "/home/anna/Desktop"},
      {"XDG_DESKTOP_DIR=$HOME/unquoted\n", "/home/anna/Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/unclosed\n", "/home/anna/Desktop"},
      {"XDG_DESKTOP_DIRS=\"$HOME/other\"\n", "/home/anna/Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/Erst\"\nXDG_DESKTOP_DIR=\"$HOME/Zweit\"\n", "/home/anna/Zweit"},
  };
  for (const Case& c : cases) {
    fs::remove(file);
    if (c.file) std::ofstream(file) << c.file;
    EXPECT_EQ(UserDesktopFolder(), c.expected) << (c.file ? c.file : "(no file)");
  }
  EXPECT_FALSE(fs::exists("pwned"));

  // Without an entry in the file, the environment's absolute value; the file comes first.
  fs::remove(file);
  {
    ScopedEnv fromEnv("XDG_DESKTOP_DIR", "/tmp/desk");
    EXPECT_EQ(UserDesktopFolder(), "/tmp/desk");
    std::ofstream(file) << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
    EXPECT_EQ(UserDesktopFolder(), "/home/anna/Bureau");
    fs::remove(file);
    ScopedEnv relative("XDG_DESKTOP_DIR", "desk");
    EXPECT_EQ(UserDesktopFolder(), "/home/anna/Desktop");
  }
  // The file of ~/.config when XDG_CONFIG_HOME is not absolute; a FIFO there is not waited on.
  test::TempDir homeDir;
  ScopedEnv realHome("HOME", homeDir.path().string());
  ScopedEnv relativeConfig("XDG_CONFIG_HOME", "rel");
  fs::create_directories(homeDir.path() / ".config");
  std::ofstream(homeDir.path() / ".config" / "user-dirs.dirs")
      << "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n";
  EXPECT_EQ(UserDesktopFolder(), (homeDir.path() / "Escritorio").string());
  fs::remove(homeDir.path() / ".config" / "user-dirs.dirs");
  ASSERT_EQ(mkfifo((homeDir.path() / ".config" / "user-dirs.dirs").c_str(), 0600), 0);
  EXPECT_EQ(UserDesktopFolder(), (homeDir.path() / "Desktop").string());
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

// A settings file kept elsewhere and linked into place (dotfile managers do this) stays linked:
// the file the link leads to is replaced, in its own folder, and nothing is left behind.
TEST(PathsTest, ReplaceFileAtomicallyWritesThroughLinks) {
  struct Case {
    const char* name;
    std::string link_text;  // what the link says; "@" stands for the target folder
    std::string target;     // where the file really is, under the target folder
  } cases[] = {
      {"absolute link", "@/real.ini", "real.ini"},
      {"relative link", "../kept/real.ini", "real.ini"},
      {"chain of links", "chain", "real.ini"},
      {"link to a file not made yet", "@/new.ini", "new.ini"},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    const fs::path links = tmp.path() / "links", kept = tmp.path() / "kept";
    fs::create_directories(links);
    fs::create_directories(kept);
    if (c.target == "real.ini") std::ofstream(kept / "real.ini") << "old";
    std::string text = c.link_text;
    if (text.starts_with("@")) text = kept.string() + text.substr(1);
    if (text == "chain") {
      fs::create_symlink(kept / "real.ini", links / "middle");
      text = "middle";
    }
    const fs::path link = links / "settings.ini";
    fs::create_symlink(text, link);
    EXPECT_EQ(fs::weakly_canonical(ResolveFileLink(link.string())),
              fs::weakly_canonical(kept / c.target))
        << c.name;

    ASSERT_EQ(ReplaceFileAtomically(link.string(), "new", 0600), 0) << c.name;
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    EXPECT_EQ(fs::read_symlink(link).string(), text) << c.name;
    EXPECT_EQ(Contents(kept / c.target), "new") << c.name;
    EXPECT_EQ(ModeOf(kept / c.target), 0600u) << c.name;
    EXPECT_EQ(EntryCount(kept), 1) << c.name;
    EXPECT_EQ(EntryCount(links), text == "middle" ? 2 : 1) << c.name;
  }
  // A plain path and a missing one are themselves.
  EXPECT_EQ(ResolveFileLink("/no/such/file"), "/no/such/file");
}

// What a writer killed mid-write leaves (a whole copy of a file that may hold a key) goes at the
// next start; a live writer's file, other files' and anything that only looks alike stay.
TEST(PathsTest, RemoveStaleTemporariesTakesOnlyDeadWritersLeftovers) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "Beamora_Sender.ini";
  std::ofstream(file) << "[Beamora_Sender]\n";
  const auto make = [&](const std::string& name) { std::ofstream(tmp.path() / name) << "k=v"; };
  const std::vector<std::string> stale = {"Beamora_Sender.ini.tmp-a1B2c3",
                                          "Beamora_Sender.ini.tmp-ZZZZZZ"};
  for (const std::string& name : stale) make(name);
  const std::vector<std::string> kept = {
      "Beamora_Sender.ini.tmp-a1B2c",    // five characters
      "Beamora_Sender.ini.tmp-a1B2c3d",  // seven
      "Beamora_Sender.ini.tmp-a1_2c3",   // not mkstemp's letters
      "profile.ini.tmp-a1B2c3",          // another file's
      "Beamora_Sender.ini.tmp-LOCKED",   // a live writer's
      "Beamora_Sender.ini.tmp-Folder",   // a folder
      "Beamora_Sender.ini.tmp-Linked",   // a link
  };
  for (const std::string& name : kept) {
    if (name.ends_with("Folder")) {
      fs::create_directory(tmp.path() / name);
    } else if (name.ends_with("Linked")) {
      fs::create_symlink(file, tmp.path() / name);
    } else {
      make(name);
    }
  }
  UniqueFd writer = UniqueFd::Open(tmp.path() / "Beamora_Sender.ini.tmp-LOCKED", O_RDWR);
  ASSERT_TRUE(writer);
  ASSERT_EQ(flock(writer.get(), LOCK_EX), 0);

  EXPECT_EQ(RemoveStaleTemporaries(file.string()), 2);
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(tmp.path() / name)) << name;
  for (const std::string& name : kept)
    EXPECT_TRUE(fs::exists(fs::symlink_status(tmp.path() / name))) << name;
  EXPECT_EQ(Contents(file), "[Beamora_Sender]\n");
  // The writer ends: its file is a leftover now.
  writer.Reset();
  EXPECT_EQ(RemoveStaleTemporaries(file.string()), 1);

  // Through a link, the leftovers sit beside the file it leads to.
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path link = elsewhere / "Beamora_Sender.ini";
  fs::create_symlink(file, link);
  make("Beamora_Sender.ini.tmp-q9Q9q9");
  EXPECT_EQ(RemoveStaleTemporaries(link.string()), 1);
  EXPECT_FALSE(fs::exists(tmp.path() / "Beamora_Sender.ini.tmp-q9Q9q9"));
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
