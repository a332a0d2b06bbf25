/*
 * The constructor writes the config into a temporary directory and spawns the program with its
 * standard output on a pipe. WaitLine reads that pipe into buffer_ and records every whole line it
 * consumes in lines_. The destructor terminates and reaps the child. started() is false when the
 * pipe or the spawn failed.
 */
#pragma once
// The receiver-sim program started from the build tree with a config file (optionally inside a
// network namespace, entered through NetnsPair::CommandIn), its standard output read line by
// line; stopped with SIGTERM when the holder goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "NetnsPair.h"
#include "TestEnv.h"

class SimProcess {
 public:
  // With a namespace, its entry command comes first and the program follows as its arguments, so
  // argv[0] is the first word of that command.
  SimProcess(const std::string& configText, const std::string& netns = "") {
    config_ = (dir_.path() / "receiver.conf").string();
    std::ofstream(config_) << configText;
    const std::string program = (beamora::test::BinaryDir() / "bin" / "receiver-sim").string();
    std::vector<std::string> args;
    if (!netns.empty()) {
      args = beamora::test::NetnsPair::CommandIn(netns);
    }
    args.insert(args.end(), {program, "--config", config_});
    std::vector<char*> argv;
    // argv points into the strings of args, which live until posix_spawn has returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    // On pipe failure pid_ and out_ stay -1.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec. dup2 gives the child a stdout without that flag, so only
    // the write end survives exec, as stdout.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    extern char** environ;
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read sees end of file once the child exits.
    close(fds[1]);
    out_ = fds[0];
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
  }
  bool started() const { return pid_ > 0; }

  // The next output line that starts with prefix (within timeout), without the prefix.
  bool WaitLine(const std::string& prefix, std::string* rest,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t nl;
      // Lines that do not match are consumed too. A partial line stays in buffer_ for the next
      // call.
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        lines_.push_back(line);
        if (line.rfind(prefix, 0) == 0) {
          *rest = line.substr(prefix.size());
          return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      // A poll timeout (0) or error (-1) ends the wait with false.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[1024];
      ssize_t n = read(out_, chunk, sizeof chunk);
      // End of file or a read error gives false.
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  beamora::test::TempDir dir_;
  std::string config_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
};
