/*
 * Spawns an Xvfb child with posix_spawnp and learns the display number it picks through
 * -displayfd. While the object lives, this process's DISPLAY points at that display. The
 * constructor saves the previous DISPLAY before overwriting it, and the destructor restores or
 * unsets it, then terminates and reaps the server.
 */
#include "PrivateXvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace beamora::test {

PrivateXvfb::PrivateXvfb(int width, int height, bool whiteRoot) {
  int fds[2];
  if (pipe(fds) != 0) return;
  // Only the read end is close-on-exec; the write end must stay open in the child, because its
  // descriptor number is passed to Xvfb on the command line.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> args{
      "Xvfb",      "-displayfd", std::to_string(fds[1]),
      "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
      "-nolisten", "tcp"};
  if (whiteRoot) args.push_back("-wr");
  std::vector<char*> argv;
  // argv points into the strings held by args, so args must outlive the spawn call.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // On spawn failure pid_ becomes -1; the read loop below is then skipped and display_ stays
  // empty, so ok() is false.
  if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copy of the write end so that read sees end of file if Xvfb exits
  // without writing.
  close(fds[1]);
  std::string number;
  char c;
  pollfd pfd{fds[0], POLLIN, 0};
  while (pid_ > 0 && poll(&pfd, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  close(fds[0]);
  // Without a number, DISPLAY is left alone and the destructor skips restoring it.
  if (number.empty()) return;
  display_ = ":" + number;
  if (const char* old = std::getenv("DISPLAY")) previous_ = old;
  setenv("DISPLAY", display_.c_str(), 1);
}

PrivateXvfb::~PrivateXvfb() {
  if (!display_.empty()) {
    if (previous_) {
      setenv("DISPLAY", previous_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  // The server is killed even when no display number arrived, as long as it was spawned.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace beamora::test
