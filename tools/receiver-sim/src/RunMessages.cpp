/*
 * Builds and prints the program's own status lines. A listen failure becomes one line: each
 * requested port is probed with a fresh bind to find the busy one, then the system's text for the
 * error and a hint chosen by its number are added. The running and stopped lines are flushed at
 * once.
 */
#include "RunMessages.h"

#include <unistd.h>

#include <cstdio>

#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"

namespace beamora::sim {

namespace {

// The first of the ports that cannot be bound now, or 0 when all can (or none was named).
uint16_t FirstBusyPort(const std::string& address, const std::vector<uint16_t>& ports) {
  // An address that is not dotted IPv4 text names no port, so the message falls back to the
  // address alone.
  const std::optional<uint32_t> ip = net::Ipv4FromText(address);
  if (!ip) return 0;
  for (uint16_t port : ports) {
    // Port 0 lets the system pick any free port, so it can never be the busy one.
    if (port == 0) continue;
    net::Socket s = net::Socket::Create(net::SocketType::kTcp);
    // When no probe socket can be made, the busy port is unknown; returning 0 leaves it out of the
    // message.
    if (!s.valid()) return 0;
    s.SetReuseAddress(true);  // as the listeners do, so a closing connection does not count
    if (s.Bind({*ip, port}) < 0) return port;
  }
  return 0;
}

std::string Hint(int error) {
  // error arrives negated, as the listener's Start returns it, so the case labels are matched
  // against its positive number.
  switch (-error) {
    case base::kWsaEAddrInUse:
      return "; is another receiver-sim running?";
    case base::kWsaEAcces:
      return "; ports below 1024 need root: drop them from the list or run as root";
    case base::kWsaEAddrNotAvail:
      return "; the address is not one of this machine's";
    default:
      return "";
  }
}

}  // namespace

std::string DescribeListenFailure(const std::string& address, const std::vector<uint16_t>& ports,
                                  int error) {
  std::string where = "cannot listen on " + address;
  if (const uint16_t port = FirstBusyPort(address, ports); port != 0) {
    where += " port " + std::to_string(port);
  }
  std::string text = base::WideToUtf8(base::SystemErrorText(-error));
  // System texts may end in a line break, which would split the one-line message.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "unknown error";
  return where + ": " + text + " (error " + std::to_string(error) + ")" + Hint(error);
}

void PrintRunning() {
  const long pid = static_cast<long>(getpid());
  std::printf("receiver-sim: running (pid %ld); stop it with Ctrl+C or: kill %ld\n", pid, pid);
  std::fflush(stdout);
}

void PrintStopped() {
  std::printf("receiver-sim: stopped\n");
  std::fflush(stdout);
}

}  // namespace beamora::sim
