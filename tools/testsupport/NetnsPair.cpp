#include "NetnsPair.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace beamora::test {

namespace {

using namespace std::chrono_literals;

// The kernel brings a veth link's carrier and transmit queue up asynchronously after "link set
// up"; datagrams sent before that are dropped, which once lost a discovery test's only probe
// under load. The limit only bounds the wait for a link that never comes up.
constexpr auto kLinkReadyLimit = 10s;
// Above every port the SDK draws at random to listen on, and low enough that a port taken from
// here still has the SDK's whole step window (999 ports) above it before the range wraps.
constexpr char kEphemeralPorts[] = "60000 64000";

// Where "ip netns add" keeps the file that names a namespace.
const std::string kNetnsDir = "/var/run/netns/";

const char* FindTool(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

const char* IpTool() { return FindTool({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip"}); }

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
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

// Runs fn on a thread that has entered the named namespace. False, with the reason in *why, when
// the thread could not enter it (fn did not run then).
bool RunInNamespace(const std::string& name, const std::function<void()>& fn, std::string* why) {
  bool entered = false;
  std::thread worker([&] {
    entered = NetnsPair::EnterNetns(name, why);
    if (entered) fn();
  });
  worker.join();
  return entered;
}

class OwnedFd {
 public:
  OwnedFd() = default;
  ~OwnedFd() {
    if (fd_ >= 0) close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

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
  const std::string ip = IpTool();
  // A namespace that already bears one of these names was left by a test process that was
  // killed before its clean-up and had this process's id: that process is gone, so the
  // namespace is nobody's and goes.
  for (const std::string& name : {name_a_, name_b_}) {
    std::error_code ignored;
    std::string output;
    if (std::filesystem::exists(kNetnsDir + name, ignored))
      RunProgram({ip, "netns", "del", name}, &output);
  }
  // Both ends are created directly inside their namespaces, so the fixed link names never meet
  // another test's links in the root namespace.
  const bool made =
      (created_a_ = Run({ip, "netns", "add", name_a_})) &&
      (created_b_ = Run({ip, "netns", "add", name_b_})) &&
      Run({ip, "link", "add", LinkName(NetnsSide::kA), "netns", name_a_, "type", "veth", "peer",
           "name", LinkName(NetnsSide::kB), "netns", name_b_}) &&
      SetupIp(NetnsSide::kA, {"addr", "add", address_a_ + length, "broadcast", "+", "dev",
                              LinkName(NetnsSide::kA)}) &&
      SetupIp(NetnsSide::kB, {"addr", "add", address_b_ + length, "broadcast", "+", "dev",
                              LinkName(NetnsSide::kB)}) &&
      SetupIp(NetnsSide::kA, {"link", "set", "lo", "up"}) &&
      SetupIp(NetnsSide::kB, {"link", "set", "lo", "up"}) &&
      SetupIp(NetnsSide::kA, {"link", "set", LinkName(NetnsSide::kA), "up"}) &&
      SetupIp(NetnsSide::kB, {"link", "set", LinkName(NetnsSide::kB), "up"}) &&
      SetupIp(NetnsSide::kA, {"route", "add", "default", "dev", LinkName(NetnsSide::kA)}) &&
      SetupIp(NetnsSide::kB, {"route", "add", "default", "dev", LinkName(NetnsSide::kB)}) &&
      KeepEphemeralPortsHigh(NetnsSide::kA) && KeepEphemeralPortsHigh(NetnsSide::kB) &&
      WaitUntilLinkCarriesTraffic(kLinkReadyLimit);
  if (!made) Remove();
}

NetnsPair::~NetnsPair() { Remove(); }

std::vector<std::string> NetnsPair::CommandIn(const std::string& name) {
  const char* nsenter = FindTool({"/usr/bin/nsenter", "/bin/nsenter"});
  return {nsenter ? nsenter : "/usr/bin/nsenter", "--net=" + kNetnsDir + name};
}

bool NetnsPair::AddLoneLink(NetnsSide side, const std::string& name, std::string* why) const {
  if (IpIn(side, {"link", "add", name, "type", "dummy"}, why)) return true;
  return IpIn(side, {"link", "add", name, "type", "veth", "peer", "name", name + "-peer"}, why);
}

bool NetnsPair::RouteMulticastOverLink(std::string* why) const {
  for (NetnsSide side : {NetnsSide::kA, NetnsSide::kB}) {
    if (!IpIn(side, {"route", "add", "224.0.0.0/4", "dev", LinkName(side)}, why)) return false;
  }
  return true;
}

beamora::base::Process NetnsPair::SpawnIn(const std::string& name, std::vector<std::string> argv) {
  std::vector<std::string> full = CommandIn(name);
  full.insert(full.end(), argv.begin(), argv.end());
  beamora::base::SpawnOptions options;
  options.stdout_to = beamora::base::StdioTarget::Null();
  options.stderr_to = beamora::base::StdioTarget::Null();
  options.own_process_group = true;
  int error = 0;
  beamora::base::Process process = beamora::base::Process::Spawn(full, options, &error);
  if (error != 0) ADD_FAILURE() << "cannot start " << Joined(full) << ": error " << error;
  return process;
}

bool NetnsPair::Run(std::vector<std::string> argv) {
  std::string output;
  if (RunProgram(argv, &output)) return true;
  error_ = Joined(argv) + " failed: " + output;
  return false;
}

bool NetnsPair::KeepEphemeralPortsHigh(NetnsSide side) {
  // The SDK draws the ports it listens on at random from 10000-59999 and, when told not to
  // probe, takes the draw as it is. A port that one of the test's own connections still holds
  // (TIME_WAIT lasts a minute) would then fail the start now and then; the namespace's own
  // connections are kept above that window so that a draw never meets them.
  std::string why;
  const bool entered = RunInNamespace(
      name(side),
      [&] {
        // Opened from a thread inside the namespace: the setting is the namespace's own.
        std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
        range << kEphemeralPorts;
        range.flush();
        if (!range) why = std::strerror(errno);  // errno is the worker thread's own
      },
      &why);
  if (!entered || !why.empty()) {
    error_ = "cannot set the ephemeral port range in " + name(side) + ": " + why;
    return false;
  }
  return true;
}

bool NetnsPair::SetupIp(NetnsSide side, std::initializer_list<std::string> args) {
  std::string why;
  if (IpIn(side, args, &why)) return true;
  error_ = why;
  return false;
}

bool NetnsPair::IpIn(NetnsSide side, std::initializer_list<std::string> args,
                     std::string* why) const {
  std::vector<std::string> argv = CommandIn(name(side));
  argv.push_back(IpTool() ? IpTool() : "ip");
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  if (RunProgram(argv, &output)) return true;
  if (why) *why = Joined(argv) + " failed: " + output;
  return false;
}

bool NetnsPair::WaitUntilLinkCarriesTraffic(std::chrono::milliseconds limit) {
  return WaitForDatagram(name_a_, name_b_, address_b_, limit);
}

bool NetnsPair::AddThird(std::string address_ac, std::string address_c, int prefix) {
  const char* ip = IpTool();
  if (!ok() || created_c_ || ip == nullptr) {
    if (ok()) error_ = created_c_ ? "the third namespace exists already" : "no ip tool";
    return false;
  }
  address_ac_ = std::move(address_ac);
  address_c_ = std::move(address_c);
  name_c_ = name_a_.substr(0, name_a_.size() - 1) + "c";
  const std::string length = "/" + std::to_string(prefix);
  std::error_code ignored;
  std::string output;
  if (std::filesystem::exists(kNetnsDir + name_c_, ignored))
    RunProgram({ip, "netns", "del", name_c_}, &output);
  const bool made =
      (created_c_ = Run({ip, "netns", "add", name_c_})) &&
      Run({ip, "link", "add", "veth-ac", "netns", name_a_, "type", "veth", "peer", "name",
           LinkName(NetnsSide::kC), "netns", name_c_}) &&
      SetupIp(NetnsSide::kA, {"addr", "add", address_ac_ + length, "dev", "veth-ac"}) &&
      SetupIp(NetnsSide::kC, {"addr", "add", address_c_ + length, "broadcast", "+", "dev",
                              LinkName(NetnsSide::kC)}) &&
      SetupIp(NetnsSide::kC, {"link", "set", "lo", "up"}) &&
      SetupIp(NetnsSide::kA, {"link", "set", "veth-ac", "up"}) &&
      SetupIp(NetnsSide::kC, {"link", "set", LinkName(NetnsSide::kC), "up"}) &&
      SetupIp(NetnsSide::kC, {"route", "add", "default", "dev", LinkName(NetnsSide::kC)}) &&
      KeepEphemeralPortsHigh(NetnsSide::kC) &&
      WaitForDatagram(name_a_, name_c_, address_c_, kLinkReadyLimit);
  if (!made && created_c_) {
    Run({ip, "netns", "del", name_c_});
    created_c_ = false;
  }
  return made;
}

bool NetnsPair::WaitForDatagram(const std::string& from_ns, const std::string& to_ns,
                                const std::string& to_address, std::chrono::milliseconds limit) {
  // A unicast datagram that arrives has crossed the link both ways: the receiving side
  // answered the sender's address resolution first.
  OwnedFd receiver, sender;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (inet_pton(AF_INET, to_address.c_str(), &to.sin_addr) != 1) {
    error_ = "not an IPv4 address: " + to_address;
    return false;
  }
  std::string why;
  auto make_receiver = [&] {
    receiver.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    socklen_t size = sizeof to;
    if (receiver.get() < 0 || bind(receiver.get(), reinterpret_cast<sockaddr*>(&to), size) != 0 ||
        getsockname(receiver.get(), reinterpret_cast<sockaddr*>(&to), &size) != 0)
      why = std::string("probe receiver: ") + std::strerror(errno);
  };
  auto make_sender = [&] {
    sender.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sender.get() < 0) why = std::string("probe sender: ") + std::strerror(errno);
  };
  if (!RunInNamespace(to_ns, make_receiver, &why) || !why.empty() ||
      !RunInNamespace(from_ns, make_sender, &why) || !why.empty()) {
    error_ = why;
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    static const char kProbe[] = "netns-probe";
    sendto(sender.get(), kProbe, sizeof kProbe, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
    pollfd ready{receiver.get(), POLLIN, 0};
    if (poll(&ready, 1, 10) > 0) return true;
  } while (std::chrono::steady_clock::now() < end);
  error_ = "no datagram crossed the veth link from " + from_ns + " to " + to_address + " within " +
           std::to_string(limit.count()) + " ms";
  return false;
}

void NetnsPair::Remove() {
  // Deleting a namespace takes its end of the veth pair with it, and the peer end follows.
  std::string saved = error_;
  if (const char* ip = IpTool()) {
    if (created_a_) Run({ip, "netns", "del", name_a_});
    if (created_b_) Run({ip, "netns", "del", name_b_});
    if (created_c_) Run({ip, "netns", "del", name_c_});
  }
  created_a_ = created_b_ = created_c_ = false;
  error_ = saved;
}

bool NetnsPair::EnterNetns(const std::string& name, std::string* why) {
  const std::string path = kNetnsDir + name;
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
  std::string why;
  if (!RunInNamespace(name(side), fn, &why)) ADD_FAILURE() << why;
}

}  // namespace beamora::test
