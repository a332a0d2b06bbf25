#pragma once
// A private session bus for a test: a dbus-daemon of its own on a socket in a fresh folder,
// pointed to by DBUS_SESSION_BUS_ADDRESS while the object lives, stopped when it goes. Its
// configuration names no service folders, so a name nobody serves stays unserved instead of
// starting whatever the machine has installed for it (a desktop portal, say).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "EndsWithTest.h"
#include "TestEnv.h"
#include "beamora/base/Process.h"

namespace beamora::test {

class PrivateBus {
 public:
  PrivateBus() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    base::SpawnOptions options;
    options.search_path = true;
    options.stdout_to = base::StdioTarget::Fd(fds[1]);
    // Not the test's own error stream: the runner would wait for whoever still holds it.
    options.stderr_to = base::StdioTarget::Null();
    const std::string config = (dir_.path() / "bus.conf").string();
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:tmpdir=/tmp</listen>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    int error = 0;
    daemon_ = base::Process::Spawn(
        EndingWithTest({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                        "--address=unix:path=" + (dir_.path() / "bus").string(),
                        "--print-address=1"}),
        options, &error);
    close(fds[1]);
    EXPECT_EQ(error, 0) << "dbus-daemon could not start";
    // The daemon prints its address once it listens: the marker that it is ready.
    char c;
    ssize_t n;
    while ((n = read(fds[0], &c, 1)) > 0 || (n < 0 && errno == EINTR)) {
      if (n == 1 && c == '\n') break;
      if (n == 1) address_ += c;
    }
    close(fds[0]);
    EXPECT_FALSE(address_.empty()) << "dbus-daemon gave no address";
    if (const char* old = getenv("DBUS_SESSION_BUS_ADDRESS")) old_ = old;
    had_old_ = getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    if (had_old_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", old_.c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    daemon_.Terminate();
    daemon_.Wait();
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  bool ok() const { return !address_.empty(); }

 private:
  TempDir dir_;
  base::Process daemon_;
  std::string address_;
  std::string old_;
  bool had_old_ = false;
};

}  // namespace beamora::test
