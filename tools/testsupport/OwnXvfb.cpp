/*
 * Starts a private Xvfb child and learns its display number, and runs shell commands against a
 * given display. The constructor forks Xvfb with a pipe on descriptor 3 for -displayfd and reads
 * the number Xvfb writes there. When that fails, it leaves a reason in why_. The destructor
 * terminates and reaps the child.
 */
#include "OwnXvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace beamora::test {

OwnXvfb::OwnXvfb(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why_ = "pipe failed";
    return;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = fork();
  if (pid_ == 0) {
    // Xvfb writes the chosen display number to descriptor 3; the copy made by dup2 does not carry
    // the close-on-exec flag, so it survives exec.
    dup2(fds[1], 3);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    // Reached only when exec fails; _exit leaves the child without running the parent's exit
    // handlers or flushing its streams.
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Reads one byte at a time until a newline, end of file, or 20 s without data; for example,
  // "12\n" gives display ":12".
  while (poll(&p, 1, 20000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  // pid_ may still name a running child here; the destructor kills and reaps it either way.
  if (number.empty()) {
    why_ = "Xvfb did not start (is it installed?)";
    return;
  }
  display_ = ":" + number;
}

OwnXvfb::~OwnXvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string RunWithDisplay(const std::string& display, const std::string& command, int* status) {
  const std::string line = "DISPLAY=" + display + " " + command;
  std::string out;
  FILE* f = popen(line.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const int rc = pclose(f);
  // A command ended by a signal reports -1; when popen fails, *status is left untouched and the
  // output is empty.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace beamora::test
