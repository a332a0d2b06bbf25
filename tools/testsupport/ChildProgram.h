#pragma once
// A program a test starts from an argument vector (no shell) with the test's environment, whose
// standard output is read line by line; the holder ends it (SIGTERM, then SIGKILL) and reaps it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace beamora::test {

class ChildProgram {
 public:
  explicit ChildProgram(const std::vector<std::string>& argv);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The rest of the next output line that starts with prefix, within timeout (other lines are
  // skipped); nullopt on time-out or end of output.
  std::optional<std::string> WaitLine(const std::string& prefix,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the program to end by itself; its exit status (as waitpid gives it) or nullopt on
  // time-out.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace beamora::test
