#pragma once
// A program a test starts from an argument vector (no shell) with the test's environment, whose
// standard output is read line by line; the holder ends it (SIGTERM, then SIGKILL) and reaps it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "beamora/base/File.h"
#include "beamora/base/Process.h"

namespace beamora::test {

// The rest of the next line read from fd that starts with prefix, within timeout; lines before
// it are skipped, and bytes read past it stay in *buffer for the next call. nullopt on time-out
// or end of output.
std::optional<std::string> WaitLineFrom(int fd, std::string* buffer, const std::string& prefix,
                                        std::chrono::milliseconds timeout);

class ChildProgram {
 public:
  // With with_stderr the program's standard error is read with its standard output, line by
  // line as it comes (for tests of what a program reports when it cannot run).
  explicit ChildProgram(const std::vector<std::string>& argv, bool with_stderr = false);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool started() const { return process_.pid() > 0; }
  pid_t pid() const { return process_.pid(); }
  // The rest of the next output line that starts with prefix, within timeout (other lines are
  // skipped); nullopt on time-out or end of output.
  std::optional<std::string> WaitLine(const std::string& prefix,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything the program writes from here until its output ends or timeout passes, the last
  // line included whether or not a line end closes it.
  std::string ReadAll(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits for the program to end by itself; how it ended, or nullopt on time-out.
  std::optional<beamora::base::ExitStatus> WaitExit(std::chrono::milliseconds timeout);

 private:
  beamora::base::Process process_;
  beamora::base::UniqueFd out_;
  std::string buffer_;
};

// Runs argv to its end and gives its standard output; *status (when given) is its exit code, or
// -1 when it did not start or ended by a signal. DISPLAY and the rest of the environment are this
// process's.
std::string RunProgram(const std::vector<std::string>& argv, int* status = nullptr);

// argv run in the C.UTF-8 locale (every Debian system has it, without the locales package), for a
// program that reads non-ASCII arguments through the C library's multibyte functions (xdotool
// type): in the C locale of a bare system it takes them for invalid and drops characters.
std::vector<std::string> InUtf8Locale(std::vector<std::string> argv);

}  // namespace beamora::test
