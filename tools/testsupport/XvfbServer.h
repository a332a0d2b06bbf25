#pragma once
// A private Xvfb for tests that change the server (monitors, modes, extensions) or need a
// screen nobody else draws on. Started with -displayfd, so it takes a free display number;
// DISPLAY of this process points at it while the object lives. Ends the server it started.

#include <sys/types.h>

#include <string>
#include <vector>

#include "beamora/base/Process.h"

namespace beamora::test {

// The extra arguments of a server started in a network namespace of its own: no socket file in
// /tmp/.X11-unix. Such a server takes a display number as free when the number's abstract socket
// belongs to another namespace, and would replace the socket file of that server outside; its
// clients in the same namespace find the abstract socket.
inline const std::vector<std::string> kNoSocketFile = {"-nolisten", "unix"};

class XvfbServer {
 public:
  // geometry like "1280x1024x24"; extra arguments go to Xvfb as they are. A launcher (a
  // program path and its arguments) starts Xvfb through it, looked up in PATH by the launcher.
  explicit XvfbServer(const std::string& geometry = "1280x1024x24",
                      const std::vector<std::string>& extra = {},
                      const std::vector<std::string>& launcher = {});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // False, with the reason in error(), when Xvfb is missing or did not start within 20 s.
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }
  // The server's process (for CPU accounting and pinning), -1 when it did not start.
  pid_t pid() const { return ok() ? process_.pid() : -1; }

 private:
  beamora::base::Process process_;
  std::string display_;
  std::string error_;
  std::string previous_display_;
  bool had_display_ = false;
};

}  // namespace beamora::test
