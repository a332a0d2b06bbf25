// The helper programs the test support starts end with the test process even when it dies by
// SIGKILL, with no chance to clean up: a process of the test's own starts them, reports their
// ids and is killed; each of them must then end (a pidfd of each becomes readable).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "XvfbServer.h"

namespace beamora::test {
namespace {

TEST(EndsWithTest, HelpersEndWhenTheirStarterIsKilled) {
  int report[2], go[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t starter = fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    close(report[0]);
    close(go[1]);
    ChildProgram sleeper({"sleep", "600"});
    XvfbServer xvfb("64x64x24", kNoSocketFile);
    const std::string ids =
        std::to_string(sleeper.pid()) + " " + std::to_string(xvfb.ok() ? xvfb.pid() : 0) + "\n";
    if (write(report[1], ids.data(), ids.size()) < 0) _exit(1);
    char byte;
    if (read(go[0], &byte, 1) < 0) _exit(1);  // the test holds the helpers' pidfds now
    raise(SIGKILL);
    _exit(1);
  }
  close(report[1]);
  close(go[0]);
  std::string ids;
  char c;
  while (read(report[0], &c, 1) == 1 && c != '\n') ids += c;
  close(report[0]);
  int sleeper = 0, xvfb = 0;
  ASSERT_EQ(std::sscanf(ids.c_str(), "%d %d", &sleeper, &xvfb), 2) << ids;
  ASSERT_GT(sleeper, 0);
  ASSERT_GT(xvfb, 0) << "the Xvfb did not start";
  std::vector<int> pidfds;
  for (pid_t pid : {sleeper, xvfb}) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(fd, 0) << "helper " << pid << " ended before its starter";
    pidfds.push_back(fd);
  }
  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(starter, &status, 0), starter);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  for (int fd : pidfds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) {
      ADD_FAILURE() << "a helper outlived its starter";
      syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    }
    close(fd);
  }
}

}  // namespace
}  // namespace beamora::test
