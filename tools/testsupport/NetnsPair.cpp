#include "NetnsPair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace beamora::test {

namespace {

const char* IpTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

// Runs the program with the argument vector (no shell) and collects its output into *output.
// True when it exited with status 0.
bool RunProgram(const std::vector<std::string>& args, std::string* output) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *output = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *output = std::string("fork: ") + std::strerror(errno);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the test process has threads.
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  char buffer[512];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output->append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

NetnsPair::NetnsPair(std::string address_a, std::string address_b, int prefix)
    : address_a_(std::move(address_a)), address_b_(std::move(address_b)) {
  static std::atomic<int> counter{0};
  const std::string base = "bmr-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  name_a_ = base + "-a";
  name_b_ = base + "-b";
  if (!IpTool()) {
    error_ = "the ip tool (iproute2) is not installed";
    return;
  }
  const std::string length = "/" + std::to_string(prefix);
  // Both ends are created directly inside their namespaces, so the fixed link names never meet
  // another test's links in the root namespace.
  const bool made =
      (created_a_ = Ip({"netns", "add", name_a_})) &&
      (created_b_ = Ip({"netns", "add", name_b_})) &&
      Ip({"link", "add", LinkName(NetnsSide::kA), "netns", name_a_, "type", "veth", "peer", "name",
          LinkName(NetnsSide::kB), "netns", name_b_}) &&
      Ip({"-n", name_a_, "addr", "add", address_a_ + length, "broadcast", "+", "dev",
          LinkName(NetnsSide::kA)}) &&
      Ip({"-n", name_b_, "addr", "add", address_b_ + length, "broadcast", "+", "dev",
          LinkName(NetnsSide::kB)}) &&
      Ip({"-n", name_a_, "link", "set", "lo", "up"}) &&
      Ip({"-n", name_b_, "link", "set", "lo", "up"}) &&
      Ip({"-n", name_a_, "link", "set", LinkName(NetnsSide::kA), "up"}) &&
      Ip({"-n", name_b_, "link", "set", LinkName(NetnsSide::kB), "up"}) &&
      Ip({"-n", name_a_, "route", "add", "default", "dev", LinkName(NetnsSide::kA)}) &&
      Ip({"-n", name_b_, "route", "add", "default", "dev", LinkName(NetnsSide::kB)});
  if (!made) Remove();
}

NetnsPair::~NetnsPair() { Remove(); }

bool NetnsPair::Ip(std::initializer_list<std::string> args) {
  std::vector<std::string> argv{IpTool()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  if (RunProgram(argv, &output)) return true;
  error_ = "ip";
  for (auto it = args.begin(); it != args.end(); ++it) error_ += " " + *it;
  error_ += " failed: " + output;
  return false;
}

bool NetnsPair::IpIn(NetnsSide side, std::initializer_list<std::string> args,
                     std::string* why) const {
  std::vector<std::string> argv{IpTool(), "-n", name(side)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  if (RunProgram(argv, &output)) return true;
  if (why) {
    *why = "ip";
    for (size_t i = 1; i < argv.size(); ++i) *why += " " + argv[i];
    *why += " failed: " + output;
  }
  return false;
}

void NetnsPair::Remove() {
  // Deleting a namespace takes its end of the veth pair with it, and the peer end follows.
  std::string saved = error_;
  if (created_a_) Ip({"netns", "del", name_a_});
  if (created_b_) Ip({"netns", "del", name_b_});
  created_a_ = created_b_ = false;
  error_ = saved;
}

bool NetnsPair::EnterNetns(const std::string& name, std::string* why) {
  const std::string path = "/var/run/netns/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool entered = setns(fd, CLONE_NEWNET) == 0;
  if (!entered) *why = "setns " + name + ": " + std::strerror(errno);
  close(fd);
  return entered;
}

void NetnsPair::RunIn(NetnsSide side, const std::function<void()>& fn) const {
  std::thread worker([&] {
    std::string why;
    if (!EnterNetns(name(side), &why)) {
      ADD_FAILURE() << why;
      return;
    }
    fn();
  });
  worker.join();
}

}  // namespace beamora::test
