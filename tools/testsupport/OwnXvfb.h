#pragma once
// An Xvfb server of the test's own, for tests that change server state (pointer position,
// keyboard focus, grabs) and so must not share the fixture's display with tests running in
// parallel. The display number is picked by Xvfb (-displayfd), never fixed.

#include <sys/types.h>

#include <string>

namespace beamora::test {

class OwnXvfb {
 public:
  OwnXvfb(int width = 1280, int height = 1024);
  ~OwnXvfb();
  OwnXvfb(const OwnXvfb&) = delete;
  OwnXvfb& operator=(const OwnXvfb&) = delete;

  // ":N", or empty when Xvfb could not start (why() says so).
  const std::string& display() const { return display_; }
  const std::string& why() const { return why_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string why_;
};

// Runs a command line through /bin/sh with DISPLAY set; its standard output (and exit status in
// *status when given).
std::string RunWithDisplay(const std::string& display, const std::string& command,
                           int* status = nullptr);

}  // namespace beamora::test
