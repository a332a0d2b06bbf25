// The named mutex and the detached start, each against a second process (base-process-helper).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "StringCopyWarnings.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/File.h"
#include "beamora/base/NamedMutex.h"
#include "beamora/base/Process.h"
#include "beamora/base/SystemError.h"

namespace beamora::base {
namespace {

using namespace std::chrono_literals;

// The process's state letter from /proc (R, S, Z, ...); 0 when it does not exist.
char State(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// A helper run with its standard output on a pipe; its first line is its answer.
struct Helper {
  Process process;
  UniqueFd out;

  static Helper Start(std::vector<std::string> args) {
    BEAMORA_STRING_COPY_WARNINGS_OFF
    args.insert(args.begin(), BEAMORA_PROCESS_HELPER);
    BEAMORA_STRING_COPY_WARNINGS_ON
    int pipe_fds[2];
    EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    Helper helper;
    helper.out = UniqueFd(pipe_fds[0]);
    SpawnOptions options;
    options.stdout_to = StdioTarget::Fd(pipe_fds[1]);
    int error = 0;
    helper.process = Process::Spawn(args, options, &error);
    close(pipe_fds[1]);
    EXPECT_EQ(error, 0);
    return helper;
  }

  // Blocks until the helper has said its line (or ended without one).
  std::string Line() {
    std::string line;
    char c;
    ssize_t n;
    while ((n = read(out.get(), &c, 1)) > 0 || (n < 0 && errno == EINTR)) {
      if (n == 1 && c == '\n') break;
      if (n == 1) line += c;
    }
    return line;
  }

  void KillHard() {
    ASSERT_EQ(process.Kill(), 0);
    const std::optional<ExitStatus> status = process.Wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
  }
};

// Each test gets its own runtime folder, so no real sender's mutex is touched.
class ProcessSeamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = getenv("XDG_RUNTIME_DIR")) old_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    }
  }

  beamora::test::Watchdog watchdog_{30s, "process seams test"};
  test::TempDir dir_;
  std::string old_;
};

TEST_F(ProcessSeamsTest, ASecondProcessFailsToTakeTheMutexUntilTheFirstIsKilled) {
  Helper first = Helper::Start({"mutex", "Beamora Sender"});
  ASSERT_EQ(first.Line(), "held");

  NamedMutex mine;
  EXPECT_EQ(mine.TryTake("Beamora Sender"), kErrorAlreadyExists);
  EXPECT_FALSE(mine.owned());
  Helper second = Helper::Start({"mutex", "Beamora Sender"});
  EXPECT_EQ(second.Line(), "busy 183");
  EXPECT_EQ(second.process.Wait(), (ExitStatus{true, 3, 0}));
  // Names count exactly, letter case too, and any bytes make one lock file.
  EXPECT_EQ(mine.TryTake("beamora sender"), 0);
  NamedMutex odd;
  EXPECT_EQ(odd.TryTake("../a/b\n"), 0);
  EXPECT_EQ(NamedMutexFile("../a/b\n"),
            dir_.path().string() + "/beamora/mutex/%2E.%2Fa%2Fb%0A.lock");
  mine.Release();

  first.KillHard();
  Helper third = Helper::Start({"mutex", "Beamora Sender"});
  EXPECT_EQ(third.Line(), "held");
  third.KillHard();
  EXPECT_EQ(mine.TryTake("Beamora Sender"), 0);
  EXPECT_EQ(mine.TryTake(""), kErrorInvalidParameter);
}

// Without XDG_RUNTIME_DIR, another user who made <tmp>/beamora-runtime-<uid> first must not
// turn single instance off: both processes meet in the same private folder instead.
TEST(ProcessSeamsSquatted, SingleInstanceHoldsWhenAnotherUserTookTheSharedRuntimeName) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
  beamora::test::Watchdog watchdog{30s, "squatted runtime folder test"};
  test::TempDir tmp, data;
  test::ScopedEnv run("XDG_RUNTIME_DIR", nullptr);
  test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  test::ScopedEnv xdg("XDG_DATA_HOME", data.path().c_str());
  const std::string shared = tmp.path().string() + "/beamora-runtime-" + std::to_string(getuid());
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);

  Helper first = Helper::Start({"mutex", "Beamora Sender"});
  ASSERT_EQ(first.Line(), "held");
  Helper second = Helper::Start({"mutex", "Beamora Sender"});
  EXPECT_EQ(second.Line(), "busy 183");
  EXPECT_EQ(second.process.Wait(), (ExitStatus{true, 3, 0}));
  NamedMutex mine;
  EXPECT_EQ(mine.TryTake("Beamora Sender"), kErrorAlreadyExists);
  first.KillHard();
  EXPECT_EQ(mine.TryTake("Beamora Sender"), 0);
  // Nothing of ours went into the other user's folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared),
                          std::filesystem::directory_iterator()),
            0);
  ASSERT_EQ(chown(shared.c_str(), 0, 0), 0);
}

TEST_F(ProcessSeamsTest, AProgramStartedWhileHoldingTheMutexDoesNotKeepIt) {
  Helper holder = Helper::Start({"mutex", "Beamora Sender", "sleep", "60"});
  const std::string line = holder.Line();
  ASSERT_TRUE(line.starts_with("held ")) << line;
  const pid_t child = std::stoi(line.substr(5));
  holder.KillHard();
  NamedMutex mine;
  EXPECT_EQ(mine.TryTake("Beamora Sender"), 0);
  EXPECT_NE(State(child), 0);
  EXPECT_NE(State(child), 'Z');
  kill(child, SIGKILL);
}

TEST_F(ProcessSeamsTest, ADetachedChildSurvivesItsStarter) {
  // Orphans come to this process instead of init, so the test can see and reap the survivor.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Helper starter = Helper::Start({"detach", "sleep", "60"});
  const std::string line = starter.Line();
  ASSERT_FALSE(line.empty());
  const pid_t child = std::stoi(line);
  EXPECT_EQ(starter.process.Wait(), (ExitStatus{true, 0, 0}));
  starter = Helper{};  // its holder gone too

  // The program runs on in a session of its own.
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
  EXPECT_NE(getsid(child), getsid(0));
  // One look only: a program still starting on a busy machine is runnable at one read and asleep
  // at the next. Paging in its code, it may also be in disk sleep; alive is what counts.
  const char state = State(child);
  EXPECT_TRUE(state == 'S' || state == 'R' || state == 'D') << state;
  ASSERT_EQ(kill(child, SIGKILL), 0);
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
}

TEST_F(ProcessSeamsTest, DetachedStartFailuresAreReported) {
  struct Case {
    std::vector<std::string> argv;
    bool search_path;
    int result;
  } cases[] = {
      {{}, false, -kErrorInvalidParameter},
      {{"/nonexistent/program"}, false, -kErrorFileNotFound},
      {{"no-such-program-beamora"}, true, -kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SpawnOptions options;
    options.search_path = c.search_path;
    pid_t pid = 7;
    EXPECT_EQ(StartDetached(c.argv, options, &pid), c.result);
    EXPECT_EQ(pid, 0);
  }
}

}  // namespace
}  // namespace beamora::base
