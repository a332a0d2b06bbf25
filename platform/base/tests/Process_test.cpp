/*
 * Runs real programs under /bin through Process::Spawn, StartDetached and StartDetachedWatched. It
 * checks exit statuses, spawn errors, redirection of the standard streams, environment merging,
 * signals and process groups. ReadAll drains a pipe to end of file, and Gone tells whether an id
 * is dead or only a zombie. The pipe tests keep one order: create the pipe, give the write end to
 * the child through SpawnOptions, close the test's own writer, then read. The read then ends only
 * when the child's copies close.
 */
#include "beamora/base/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Watchdog.h"
#include "beamora/base/File.h"
#include "beamora/base/ParseInt.h"
#include "beamora/base/SystemError.h"

namespace beamora::base {
namespace {

using namespace std::chrono_literals;

// Everything the read end gives until every writer has closed it.
std::string ReadAll(UniqueFd fd) {
  std::string out;
  char buffer[256];
  ssize_t n;
  // Keeps reading until read returns 0, which means end of file once every writer has closed, or
  // fails with something other than EINTR. An EINTR retry appends nothing because n is negative
  // then.
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
  }
  // Any error other than EINTR ends the loop like end of file does, so the caller gets whatever
  // was read up to that point.
  return out;
}

// A process that has ended but has not been reaped by its parent yet counts as gone.
bool Gone(pid_t pid) {
  // kill with signal 0 only probes whether the id can be signalled. A failure (no such process, or
  // no permission) counts as gone.
  if (::kill(pid, 0) != 0) return true;
  // A zombie still answers kill, so its state is read from /proc. The field after the
  // parenthesised command name is the state letter, and Z means zombie.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // rfind rather than find, because the command name inside the parentheses may itself contain
  // ')'.
  const size_t close = line.rfind(')');
  // An empty or unreadable stat line, for example when the process vanished between the two
  // checks, leaves close at npos and also counts as gone. For "1234 (sleep) Z 1 ...", the compare
  // at the last ')' matches ") Z".
  return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

// The fixture gives each test a Watchdog built with a 30-second span and the label "process test".
class ProcessTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{30s, "process test"};
};

// A normal exit sets exited and the code; a death by signal leaves exited false and sets signal.
// The shell that sends TERM to itself shows the second kind.
TEST_F(ProcessTest, ExitStatusOfFinishedChildren) {
  struct Case {
    std::vector<std::string> argv;
    ExitStatus status;
  };
  const Case cases[] = {
      {{"/bin/true"}, {true, 0, 0}},
      {{"/bin/false"}, {true, 1, 0}},
      {{"/bin/sh", "-c", "exit 7"}, {true, 7, 0}},
      {{"/bin/sh", "-c", "kill -TERM $$"}, {false, 0, SIGTERM}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    // error starts non-zero so that the assertion proves Spawn wrote 0 on success.
    int error = 1;
    Process process = Process::Spawn(c.argv, {}, &error);
    ASSERT_EQ(error, 0);
    EXPECT_GT(process.pid(), 0);
    const std::optional<ExitStatus> status = process.Wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.status);
    // success() must equal exited && code == 0, so a signalled end is never a success.
    EXPECT_EQ(status->success(), c.status.exited && c.status.code == 0);
    EXPECT_FALSE(process.running());
    EXPECT_EQ(process.Wait(), status);  // the same answer once reaped
    EXPECT_EQ(process.TryWait(), status);
    // Once the child is reaped there is no live handle left, so Kill is refused with
    // -kErrorInvalidHandle.
    EXPECT_EQ(process.Kill(), -kErrorInvalidHandle);
  }
}

// A failed spawn reports a negative error code through the out-parameter. It leaves a holder that
// is not running, has pid 0, waits to nullopt and refuses Terminate.
TEST_F(ProcessTest, SpawnFailuresAreErrorsWithAnEmptyHolder) {
  struct Case {
    std::vector<std::string> argv;
    bool search_path;
    int error;
  };
  // An empty argv is an invalid parameter. A missing path and an unsearched bare name are both not
  // found. A file that cannot be executed, /dev/null, is access denied.
  const Case cases[] = {
      {{}, false, -kErrorInvalidParameter},
      {{"/no/such/program"}, false, -kErrorFileNotFound},
      {{"true"}, false, -kErrorFileNotFound},  // a bare name is not looked up unless asked
      {{"/dev/null"}, false, -kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(empty)" : c.argv[0]);
    // error starts at 0 so that each case proves Spawn stored its failure code.
    int error = 0;
    SpawnOptions options;
    options.search_path = c.search_path;
    Process process = Process::Spawn(c.argv, options, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(process.running());
    EXPECT_EQ(process.pid(), 0);
    EXPECT_EQ(process.Wait(), std::nullopt);
    EXPECT_EQ(process.Terminate(), -kErrorInvalidHandle);
  }
}

// With search_path set, the bare name true is looked up and found, unlike the same name in the
// failure cases.
TEST_F(ProcessTest, SearchPathFindsABareName) {
  SpawnOptions options;
  options.search_path = true;
  Process process = Process::Spawn({"true"}, options);
  ASSERT_TRUE(process.running());
  EXPECT_TRUE(process.Wait()->success());
}

// Each case sends stdout and stderr either into one pipe or to /dev/null, then compares what the
// pipe collected. With both captured, the pipe holds out then err, in the order the script writes
// them.
TEST_F(ProcessTest, RedirectsStandardStreams) {
  struct Case {
    const char* script;
    bool stdin_null;
    bool capture_stdout;
    bool capture_stderr;
    const char* captured;
  };
  const Case cases[] = {
      {"echo out; echo err >&2", false, true, false, "out\n"},
      {"echo out; echo err >&2", false, false, true, "err\n"},
      {"echo out; echo err >&2", false, true, true, "out\nerr\n"},
      // stdin from /dev/null: the read ends at once instead of waiting on the test's terminal.
      {"cat; echo done", true, true, false, "done\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    UniqueFd read_end;
    UniqueFd write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end));
    // Streams that are not captured go to /dev/null, so no child output lands in the test's own
    // streams.
    UniqueFd null_out = UniqueFd::Open("/dev/null", O_WRONLY);
    SpawnOptions options;
    if (c.stdin_null) options.stdin_to = StdioTarget::Null();
    options.stdout_to = StdioTarget::Fd(c.capture_stdout ? write_end.get() : null_out.get());
    options.stderr_to = StdioTarget::Fd(c.capture_stderr ? write_end.get() : null_out.get());
    Process process = Process::Spawn({"/bin/sh", "-c", c.script}, options);
    ASSERT_TRUE(process.running());
    write_end.Reset();  // the child holds the only writer now
    EXPECT_EQ(ReadAll(std::move(read_end)), c.captured);
    EXPECT_TRUE(process.Wait()->success());
  }
}

// The child's environment: the caller's, with the given entries in place of (or beside) those of
// the same names; for a child, a detached program and a watched one alike.
TEST_F(ProcessTest, EnvironmentEntriesReplaceOrJoinTheCallersForTheChild) {
  // The caller's environment is set first so the child's output shows what it inherited. KEPT
  // should pass through unchanged and CHANGED should be replaced.
  ASSERT_EQ(::setenv("BEAMORA_PROCESS_KEPT", "kept", 1), 0);
  ASSERT_EQ(::setenv("BEAMORA_PROCESS_CHANGED", "old", 1), 0);
  // The script prints the three values, then counts the lines that start with
  // BEAMORA_PROCESS_CHANGED=. A single replaced entry gives 1; an old and a new entry side by side
  // would give 2.
  const std::vector<std::string> argv = {
      "/bin/sh", "-c",
      "echo \"$BEAMORA_PROCESS_KEPT $BEAMORA_PROCESS_CHANGED $BEAMORA_PROCESS_ADDED\"; env | "
      "grep -c '^BEAMORA_PROCESS_CHANGED='"};
  for (const char* start : {"spawn", "detached", "watched"}) {
    SCOPED_TRACE(start);
    UniqueFd read_end;
    UniqueFd write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end));
    SpawnOptions options;
    options.stdout_to = StdioTarget::Fd(write_end.get());
    // The value of ADDED is a=b, which the expected output shows whole, so only the first '='
    // separates name from value.
    options.environment = {"BEAMORA_PROCESS_CHANGED=new", "BEAMORA_PROCESS_ADDED=a=b"};
    std::optional<Process> process;
    int ended = -1;
    if (std::string_view(start) == "spawn") {
      process.emplace(Process::Spawn(argv, options));
      ASSERT_TRUE(process->running());
    } else if (std::string_view(start) == "detached") {
      ASSERT_EQ(StartDetached(argv, options), 0);
    } else {
      ASSERT_EQ(StartDetachedWatched(argv, options, nullptr, &ended), 0);
    }
    // report takes ownership of the watched start's descriptor so that it is closed on each pass.
    // For the other two starts, ended is still -1.
    const UniqueFd report(ended);
    // After this only the child holds a writer, so ReadAll ends when the shell exits. Expected
    // output: "kept new a=b\n1\n".
    write_end.Reset();
    EXPECT_EQ(ReadAll(std::move(read_end)), "kept new a=b\n1\n");
    // Only Spawn returns a holder to reap; the detached starts leave nothing here to wait on.
    if (process) {
      EXPECT_TRUE(process->Wait()->success());
    }
  }
  // The caller's own environment is left as it was.
  EXPECT_STREQ(::getenv("BEAMORA_PROCESS_CHANGED"), "old");
  ::unsetenv("BEAMORA_PROCESS_KEPT");
  ::unsetenv("BEAMORA_PROCESS_CHANGED");
}

// A watched detached start reports the program's end through its descriptor, and its watcher
// keeps nothing of the starter open meanwhile.
TEST_F(ProcessTest, WatchedDetachedStartReportsTheEndAndHoldsNothingOfTheStarter) {
  int ended = -1;
  pid_t pid = 0;
  // On success the call returns 0 and fills pid and a descriptor from which the program's end can
  // be read.
  ASSERT_EQ(StartDetachedWatched({"/bin/sh", "-c", "exit 7"}, {}, &pid, &ended), 0);
  EXPECT_GT(pid, 0);
  UniqueFd report(ended);
  int status = 0;
  // The read blocks until the program ends and yields one int holding a wait status, decoded with
  // WIFEXITED and WEXITSTATUS. exit 7 reads back as exited with code 7.
  ASSERT_EQ(::read(report.get(), &status, sizeof status), static_cast<ssize_t>(sizeof status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);

  // A pipe of the starter's: once the starter closes its writer, the reader ends at once, though
  // the program (and its watcher) still run.
  UniqueFd read_end;
  UniqueFd write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end));
  SpawnOptions quiet;
  quiet.stdout_to = StdioTarget::Null();
  // sleep 2 keeps the program and its watcher alive while the pipe is read. The pipe is not among
  // the options, so any writer left open could only be a copy inherited from the starter.
  ASSERT_EQ(StartDetachedWatched({"/bin/sleep", "2"}, quiet, &pid, &ended), 0);
  UniqueFd sleeping(ended);
  write_end.Reset();
  EXPECT_EQ(ReadAll(std::move(read_end)), "");
  // The program is still running after the read ended. So the end of file came from the starter
  // closing its writer, not from the program exiting.
  EXPECT_FALSE(Gone(pid));

  // A failed start returns the error and leaves the descriptor out-parameter at its prior -1.
  int missing = -1;
  EXPECT_EQ(StartDetachedWatched({"/nonexistent/program"}, {}, nullptr, &missing),
            -kErrorFileNotFound);
  EXPECT_EQ(missing, -1);
}

// TryWait on a live child returns nullopt without blocking. Terminate's end shows up as SIGTERM in
// the following Wait and is not a success.
TEST_F(ProcessTest, TryWaitSeesARunningChildAndKillEndsIt) {
  Process process = Process::Spawn({"/bin/sleep", "30"});
  ASSERT_TRUE(process.running());
  EXPECT_EQ(process.TryWait(), std::nullopt);
  EXPECT_EQ(process.Terminate(), 0);
  const std::optional<ExitStatus> status = process.Wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_FALSE(status->success());
}

TEST_F(ProcessTest, KillFromAnotherThreadEndsABlockedWait) {
  Process process = Process::Spawn({"/bin/sleep", "30"});
  ASSERT_TRUE(process.running());
  std::optional<ExitStatus> status;
  // Only the waiter writes status, and it is read after join, so the join orders the write before
  // the read.
  std::thread waiter([&] { status = process.Wait(); });
  // Kill is called while the other thread may be blocked in Wait. That thread has to wake with
  // SIGKILL instead of hanging.
  EXPECT_EQ(process.Kill(), 0);
  waiter.join();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

// With own_process_group, the child's group id equals its pid. Kill then reaches the grandchild
// that the shell starts in the background.
TEST_F(ProcessTest, OwnProcessGroupTakesTheGrandchildAlong) {
  UniqueFd read_end;
  UniqueFd write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end));
  SpawnOptions options;
  options.own_process_group = true;
  options.stdout_to = StdioTarget::Fd(write_end.get());
  Process process =
      Process::Spawn({"/bin/sh", "-c", "sleep 30 >/dev/null & echo $!; wait"}, options);
  ASSERT_TRUE(process.running());
  write_end.Reset();
  std::string line;
  char c;
  while (::read(read_end.get(), &c, 1) == 1 && c != '\n') line += c;
  // The bounds 1 and 1 << 30 make an empty or garbled line fail, and the assertion prints that
  // line.
  const std::optional<int> grandchild = ParseInt<int>(line, 1, 1 << 30);
  ASSERT_TRUE(grandchild) << line;
  // The grandchild inherited the group its parent leads, so its group id is the child's pid.
  EXPECT_EQ(getpgid(*grandchild), process.pid());

  // Gone also counts a zombie, since the grandchild's parent is the killed shell and this test
  // cannot reap it.
  EXPECT_EQ(process.Kill(), 0);
  EXPECT_EQ(process.Wait()->signal, SIGKILL);
  while (!Gone(*grandchild)) std::this_thread::sleep_for(5ms);  // the watchdog bounds this
}

// The test ignores SIGPIPE in itself and spawns a shell that sends SIGPIPE to itself. If the
// ignore were inherited, the shell would reach exit 3 instead of dying from the signal.
TEST_F(ProcessTest, ChildStartsWithSigpipeAtItsDefaultWhateverTheParentDoes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  Process process = Process::Spawn({"/bin/sh", "-c", "kill -PIPE $$; exit 3"});
  const std::optional<ExitStatus> status = process.Wait();
  // The old action is restored before any assertion that could return early, so a failure cannot
  // leave SIGPIPE ignored for later tests.
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGPIPE);
}

// Destroying a holder whose child still runs kills and reaps it. The moved-from holder is not
// running, so only moved does this, once.
TEST_F(ProcessTest, HolderKillsAndReapsAChildStillRunning) {
  pid_t pid;
  {
    Process process = Process::Spawn({"/bin/sleep", "30"});
    ASSERT_TRUE(process.running());
    pid = process.pid();
    Process moved(std::move(process));
    EXPECT_FALSE(process.running());
    EXPECT_EQ(moved.pid(), pid);
  }
  // Reaped: the id is no child of ours any more.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  // ECHILD shows that the id is no longer a child of this process, so no zombie was left behind.
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace beamora::base
