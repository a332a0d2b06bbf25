/*
 * Spawns Xvfb with -displayfd 1 writing into a pipe, reads the display number it prints and points
 * this process's DISPLAY at it for the object's lifetime. The constructor builds the arguments (an
 * optional launcher in front, the whole list passed through EndingWithTest), then polls the pipe
 * for a full line for up to 20 s. On success it saves the old DISPLAY. The destructor terminates
 * and reaps a running server, then restores or unsets DISPLAY only if the constructor had changed
 * it.
 */
#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "EndsWithTest.h"

namespace beamora::test {

using beamora::base::Process;
using beamora::base::SpawnOptions;
using beamora::base::StdioTarget;

XvfbServer::XvfbServer(const std::string& geometry, const std::vector<std::string>& extra,
                       const std::vector<std::string>& launcher) {
  int fds[2];
  // O_CLOEXEC on both ends keeps later spawned processes from inheriting them and holding the
  // write end open.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  // Xvfb writes its display number to its standard output (-displayfd 1), which is our pipe.
  std::vector<std::string> args = {"Xvfb",   "-displayfd", "1",   "-screen", "0",
                                   geometry, "-nolisten",  "tcp", "-noreset"};
  args.insert(args.end(), extra.begin(), extra.end());
  // The launcher goes in front of "Xvfb", so the launcher is the program that runs and Xvfb
  // becomes one of its arguments.
  args.insert(args.begin(), launcher.begin(), launcher.end());
  args = EndingWithTest(std::move(args));
  SpawnOptions options;
  options.search_path = true;  // a launcher is given as a path, which PATH does not change
  options.stdin_to = StdioTarget::Null();
  options.stdout_to = StdioTarget::Fd(fds[1]);
  options.stderr_to = StdioTarget::Null();
  int spawn_error = 0;
  process_ = Process::Spawn(args, options, &spawn_error);
  // Closing our copy of the write end lets read() return 0 once Xvfb exits or closes its stdout,
  // ending the loop before the deadline.
  close(fds[1]);
  if (spawn_error != 0) {
    close(fds[0]);
    error_ = "Xvfb is not installed";
    return;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // The 100 ms poll lets the loop recheck the deadline. A timeout or an interrupted poll simply
    // loops again.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // With no newline the number may be incomplete, for example if Xvfb exited first. A server still
  // running then is ended by the destructor.
  if (number.find('\n') == std::string::npos) {
    error_ = "Xvfb did not start";
    return;
  }
  // Keeps the text before the first newline: "99\n" gives display_ ":99".
  number.erase(number.find('\n'));
  display_ = ":" + number;
  const char* old = getenv("DISPLAY");
  had_display_ = old != nullptr;
  if (old) previous_display_ = old;
  setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
  if (process_.running()) {
    process_.Terminate();
    process_.Wait();
  }
  // display_ is set only after DISPLAY was changed, so a failed start leaves the environment as it
  // was.
  if (!display_.empty()) {
    if (had_display_)
      setenv("DISPLAY", previous_display_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
}

}  // namespace beamora::test
