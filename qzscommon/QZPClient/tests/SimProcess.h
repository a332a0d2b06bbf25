#pragma once
// The receiver-sim program started from the build tree with a config file (optionally inside a
// network namespace, entered through NetnsPair::CommandIn), its standard output read line by
// line; stopped with SIGTERM when the holder goes (and reaped in any case).

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "NetnsPair.h"
#include "TestEnv.h"
#include "beamora/base/File.h"
#include "beamora/base/Process.h"

class SimProcess {
 public:
  SimProcess(const std::string& configText, const std::string& netns = "") {
    config_ = (dir_.path() / "receiver.conf").string();
    std::ofstream(config_) << configText;
    const std::string program = (beamora::test::BinaryDir() / "bin" / "receiver-sim").string();
    std::vector<std::string> args;
    if (!netns.empty()) {
      args = beamora::test::NetnsPair::CommandIn(netns);
    }
    args.insert(args.end(), {program, "--config", config_});
    beamora::base::UniqueFd write_end;
    if (!beamora::base::CreatePipe(&out_, &write_end)) return;
    beamora::base::SpawnOptions options;
    options.stdout_to = beamora::base::StdioTarget::Fd(write_end.get());
    process_ = beamora::base::Process::Spawn(args, options);
  }
  ~SimProcess() {
    if (process_.Terminate() == 0) process_.Wait();
  }
  bool started() const { return process_.running(); }

  // The next output line that starts with prefix (within timeout), without the prefix.
  bool WaitLine(const std::string& prefix, std::string* rest,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t nl;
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
      pollfd p{out_.get(), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[1024];
      ssize_t n = read(out_.get(), chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  beamora::test::TempDir dir_;
  std::string config_;
  beamora::base::Process process_;
  beamora::base::UniqueFd out_;
  std::string buffer_;
  std::vector<std::string> lines_;
};
