// The command file's writer: the bytes each command line gives, the start-up decision, and the
// file's place and modes.
#include "CommandFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "TestEnv.h"
#include "beamora/base/NamedMutex.h"

namespace {

namespace fs = std::filesystem;
using beamora::sender::CommandLineText;
using beamora::sender::DecideStart;
using beamora::sender::StartKind;
using beamora::sender::WriteCommandFile;
using Args = std::vector<std::string>;

struct WriterCase {
  const char* name;
  Args args;
  int result;
  std::string bytes;
};

TEST(CommandFileTest, WriterBytes) {
  const WriterCase cases[] = {
      {"login", {"-C", "192.168.1.20", "1234"}, 1, "Action=Login\nIP=192.168.1.20\nLoginCode=1234"},
      {"login without a code",
       {"-C", "192.168.1.20"},
       1,
       "Action=Login\nIP=192.168.1.20\nLoginCode="},
      {"switch given last", {"-X"}, 1, "Action=Stop\nIP="},
      {"presentation with position",
       {"-P", "10.0.0.5", "-o", "2", "-u", "Anna", "-c", "0042"},
       1,
       "Action=Presentation\nIP=10.0.0.5\nID=2\nName=Anna\nLoginCode=0042"},
      {"presentation without position",
       {"-P", "10.0.0.5", "-c", "0042"},
       1,
       "Action=Presentation\nIP=10.0.0.5\nID=\nName=\nLoginCode=0042"},
      {"position is one character",
       {"-P", "10.0.0.5", "-o", "\xc3\xa4x"},
       1,
       "Action=Presentation\nIP=10.0.0.5\nID=\xc3\xa4\nName=\nLoginCode="},
      {"video path with blanks and umlaut",
       {"-V", "10.0.0.5", "/home/j\xc3\xa4ger/My Films/a b.mp4", "-u", "J\xc3\xa4ger", "-c",
        "9999"},
       1,
       "Action=Video\nIP=10.0.0.5\nPath=/home/j\xc3\xa4ger/My Films/a b.mp4\n"
       "Name=J\xc3\xa4ger\nLoginCode=9999"},
      {"login wins over stop",
       {"-X", "10.0.0.7", "-C", "10.0.0.8", "1111"},
       1,
       "Action=Login\nIP=10.0.0.8\nLoginCode=1111"},
      {"a path holding -C is no switch",
       {"-V", "10.0.0.5", "/tmp/x -C y/-C.mp4"},
       1,
       "Action=Video\nIP=10.0.0.5\nPath=/tmp/x -C y/-C.mp4\nName=\nLoginCode="},
      {"a value holding -X is no switch", {"/data/-X/-K"}, -1, ""},
      {"pause", {"-F", "10.0.0.9"}, 1, "Action=Pause\nIP=10.0.0.9"},
      {"stop all", {"-A"}, 1, "Action=StopAll"},
      {"exit", {"-K"}, 1, "Action=Exit"},
      {"switches are case-sensitive", {"-c", "1234", "-x"}, -1, ""},
      {"no switch", {"hello", "world"}, -1, ""},
      {"nothing", {}, -1, ""},
      {"lower-case firewall", {"createfirewall"}, -1, ""},
      {"line end in a name", {"-P", "10.0.0.5", "-u", "a\nAction=Exit"}, -2, ""},
      {"carriage return in a path", {"-V", "10.0.0.5", "/tmp/a\r.mp4"}, -2, ""},
  };
  for (const WriterCase& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(WriteCommandFile(out, c.args), c.result) << c.name;
    EXPECT_EQ(out.str(), c.bytes) << c.name;
  }
}

TEST(CommandFileTest, CommandLineTextAndStartDecision) {
  const struct {
    Args args;
    std::string text;
    StartKind kind;
  } cases[] = {
      {{"CreateFireWall"}, "CreateFireWall", StartKind::kFirewallOnly},
      {{"createfirewall"}, "createfirewall", StartKind::kHandOver},
      {{"CreateFireWall", "x"}, "CreateFireWall x", StartKind::kHandOver},
      {{"/kelto"}, "/kelto", StartKind::kNormal},
      {{"-X", "10.0.0.1", "/kelto"}, "-X 10.0.0.1 /kelto", StartKind::kNormal},
      {{}, "", StartKind::kNormal},
      {{"-V", "1.2.3.4", "a b.mp4"}, "-V 1.2.3.4 \"a b.mp4\"", StartKind::kHandOver},
      {{""}, "\"\"", StartKind::kHandOver},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommandLineText(c.args), c.text);
    EXPECT_EQ(DecideStart(c.args), c.kind) << c.text;
  }
}

using beamora::test::ScopedEnv;

mode_t Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

using beamora::test::ReadFileText;

// The file holds a login code: a private file in a private folder, replaced whole; a command
// line without an action leaves it empty.
TEST(CommandFileTest, SavedPrivatelyAndReplaced) {
  beamora::test::TempDir data;
  ScopedEnv xdg("XDG_DATA_HOME", data.path().c_str());
  const fs::path file = data.path() / "kelto" / "commandline.txt";
  ASSERT_EQ(beamora::sender::CommandFilePath(), file.string());

  int written = 0;
  ASSERT_EQ(beamora::sender::SaveCommandFile({"-C", "10.0.0.2", "4321"}, &written), 0);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(ReadFileText(file), "Action=Login\nIP=10.0.0.2\nLoginCode=4321");
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_EQ(Mode(file.parent_path()), 0700u);

  ASSERT_EQ(beamora::sender::SaveCommandFile({"createfirewall"}, &written), 0);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(ReadFileText(file), "");
  EXPECT_EQ(Mode(file), 0600u);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// A folder that cannot be made is an error for the caller, not a crash; nothing is written.
TEST(CommandFileTest, UnwritableFolderIsAnError) {
  beamora::test::TempDir data;
  std::ofstream(data.path() / "kelto") << "a file where the folder belongs";
  ScopedEnv xdg("XDG_DATA_HOME", data.path().c_str());
  EXPECT_NE(beamora::sender::SaveCommandFile({"-K"}), 0);
  EXPECT_EQ(ReadFileText(data.path() / "kelto"), "a file where the folder belongs");
}

// The waiting mark counts for the sender that holds the mutex only when it was made after that
// sender took it; it is taken away once, whoever takes it.
TEST(CommandFileTest, WaitingMarkCountsForTheHolderThatTookTheMutexBeforeIt) {
  beamora::test::TempDir runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all);
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
  const std::string lock = beamora::base::NamedMutexFile("Beamora Sender");
  const std::string mark = beamora::sender::CommandWaitingMarkPath();
  ASSERT_EQ(mark, (runtime.path() / "beamora" / "commandline.waiting").string());

  // No mark: nothing waits.
  beamora::base::NamedMutex first;
  ASSERT_EQ(first.TryTake("Beamora Sender"), 0);
  EXPECT_FALSE(beamora::sender::TakeCommandWaitingMark(lock));

  // Made while the holder runs: taken once, then gone.
  ASSERT_EQ(beamora::sender::MarkCommandWaiting(), 0);
  EXPECT_EQ(Mode(mark), 0600u);
  EXPECT_TRUE(beamora::sender::TakeCommandWaitingMark(lock));
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_FALSE(beamora::sender::TakeCommandWaitingMark(lock));

  // Left by a holder that ended before it read it: the next holder drops it.
  ASSERT_EQ(beamora::sender::MarkCommandWaiting(), 0);
  const struct timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, mark.c_str(), old, 0), 0);
  first.Release();
  beamora::base::NamedMutex second;
  ASSERT_EQ(second.TryTake("Beamora Sender"), 0);
  EXPECT_FALSE(beamora::sender::TakeCommandWaitingMark(lock));
  EXPECT_FALSE(fs::exists(mark));
  // Nothing of the taking is left in the folder.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(runtime.path() / "beamora"), fs::directory_iterator()),
      1);
}

}  // namespace
