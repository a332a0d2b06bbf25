/*
 * Starts a program with its standard output, and optionally its standard error, going into a
 * close-on-exec pipe whose read end the object keeps. Lines are taken from that pipe through
 * WaitLineFrom, and buffer_ holds bytes read but not yet used, so WaitLine and ReadAll can be
 * mixed on one program. The destructor stops a running program with Terminate, then Kill after a
 * five-second grace. RunProgram reads to the end of output before waiting for the exit status.
 */
#include "ChildProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "EndsWithTest.h"

namespace beamora::test {

using beamora::base::Process;
using beamora::base::SpawnOptions;
using beamora::base::StdioTarget;

ChildProgram::ChildProgram(const std::vector<std::string>& argv, bool with_stderr) {
  int fds[2];
  // When the pipe cannot be made, out_ stays empty and nothing is spawned, so started() is false
  // and WaitLine returns nullopt.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  beamora::base::UniqueFd write_end(fds[1]);
  out_ = beamora::base::UniqueFd(fds[0]);
  SpawnOptions options;
  options.stdout_to = StdioTarget::Fd(write_end.get());
  if (with_stderr) options.stderr_to = StdioTarget::Fd(write_end.get());
  options.search_path = true;  // a bare name is looked up in PATH, a path is taken as given
  process_ = Process::Spawn(EndingWithTest(argv), options);
}

ChildProgram::~ChildProgram() {
  if (process_.running()) {
    process_.Terminate();
    // Waits up to five seconds after Terminate; Kill and Wait then end and reap a program that
    // ignores it.
    if (!WaitExit(std::chrono::seconds(5))) {
      process_.Kill();
      process_.Wait();
    }
  }
}

std::optional<std::string> WaitLineFrom(int fd, std::string* buffer, const std::string& prefix,
                                        std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Lines that do not match are removed from the buffer and lost. For example, with the buffer
    // "a\nREADY x\n" and the prefix "READY ", "a" is dropped and "x" is returned; an empty prefix
    // matches the first line.
    for (size_t nl; (nl = buffer->find('\n')) != std::string::npos;) {
      std::string line = buffer->substr(0, nl);
      buffer->erase(0, nl + 1);
      if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Lines already buffered are still checked when there is no pipe, so leftover output can be
    // found before nullopt is returned.
    if (left.count() <= 0 || fd < 0) return std::nullopt;
    pollfd pfd{fd, POLLIN, 0};
    // A poll that times out or is interrupted loops back, and the deadline check above ends the
    // wait.
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    // At end of output or on a read error, an unfinished last line stays in the buffer for
    // ReadAll.
    if (n <= 0) return std::nullopt;
    buffer->append(chunk, static_cast<size_t>(n));
  }
}

std::optional<std::string> ChildProgram::WaitLine(const std::string& prefix,
                                                  std::chrono::milliseconds timeout) {
  return WaitLineFrom(out_.get(), &buffer_, prefix, timeout);
}

std::string ChildProgram::ReadAll(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (out_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{out_.get(), POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(out_.get(), chunk, sizeof chunk);
    if (n <= 0) break;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  // Hands over everything buffered, including bytes WaitLine read past its line, and leaves the
  // buffer empty.
  return std::exchange(buffer_, std::string());
}

std::optional<beamora::base::ExitStatus> ChildProgram::WaitExit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // TryWait comes before the deadline check, so a program that has already ended gives its
    // status even with a zero timeout.
    if (std::optional<beamora::base::ExitStatus> status = process_.TryWait()) return status;
    if (!process_.running() || std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string RunProgram(const std::vector<std::string>& argv, int* status) {
  ChildProgram program(argv);
  std::string out = program.ReadAll();
  const std::optional<beamora::base::ExitStatus> ended = program.WaitExit(std::chrono::seconds(10));
  // -1 also covers a time-out and a program that never started, because ended is nullopt in both
  // cases.
  if (status) *status = ended && ended->exited ? ended->code : -1;
  return out;
}

std::vector<std::string> InUtf8Locale(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"env", "LC_ALL=C.UTF-8"});
  return argv;
}

}  // namespace beamora::test
