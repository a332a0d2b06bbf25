#pragma once
// Two network namespaces joined by a veth pair, for tests of broadcast and multicast traffic that
// must never leave the machine. Each namespace holds one link ("veth-a" / "veth-b") with its
// IPv4 address, prefix and broadcast address, a default route over that link (so the limited
// broadcast 255.255.255.255 is routable, as on a LAN host) and an up loopback. The pair is ready
// only once a datagram has crossed the link. Everything is removed by the destructor. Needs
// root: call BEAMORA_REQUIRE_NETNS() first.
//
// Every test enters a namespace one way: setns(2) on the namespace's file under /var/run/netns, by
// a thread (EnterNetns, RunIn) or by a program started behind CommandIn's prefix. "ip -n" and "ip
// netns exec" are not used: they remount / in a mount namespace of their own, which fails where /
// is not a mount point (in a chroot).

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "beamora/base/Process.h"

namespace beamora::test {

// kC: the third namespace of AddThird, when there is one.
enum class NetnsSide { kA, kB, kC };

class NetnsPair {
 public:
  // Addresses in dotted text; prefix is the length of the shared subnet.
  NetnsPair(std::string address_a = "10.77.0.1", std::string address_b = "10.77.0.2",
            int prefix = 24);
  ~NetnsPair();
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  // False (with the reason in error()) when the setup failed; nothing is left behind then.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Namespace names, unique per process and pair ("bmr-<pid>-<n>-a").
  const std::string& name(NetnsSide side) const {
    return side == NetnsSide::kA ? name_a_ : side == NetnsSide::kB ? name_b_ : name_c_;
  }
  const std::string& address(NetnsSide side) const {
    return side == NetnsSide::kA ? address_a_ : side == NetnsSide::kB ? address_b_ : address_c_;
  }
  static const char* LinkName(NetnsSide side) {
    return side == NetnsSide::kA ? "veth-a" : side == NetnsSide::kB ? "veth-b" : "veth-c";
  }

  // Adds a third namespace (side kC, "bmr-<pid>-<n>-c") joined to A by a link of its own on a
  // subnet of its own: A holds address_ac on "veth-ac", C holds address_c on "veth-c" with its
  // default route over it. A machine that reaches A but is not B; B and C do not reach each
  // other. False (with the reason in error()) when the setup failed; the destructor removes C.
  bool AddThird(std::string address_ac = "10.78.0.1", std::string address_c = "10.78.0.2",
                int prefix = 24);
  // A's address on the link to C.
  const std::string& addressTowardsThird() const { return address_ac_; }

  // Runs fn on a dedicated thread that has entered the namespace, and returns when fn returns.
  // Sockets made by fn belong to that namespace for their whole life, so the test may use them
  // from any thread afterwards. A failure to enter the namespace is a test failure and fn does
  // not run.
  void RunIn(NetnsSide side, const std::function<void()>& fn) const;

  // Runs "ip args..." inside the namespace of side (no shell), e.g. to add a second address.
  // False, with the command and its output in *why when given, when ip fails.
  bool IpIn(NetnsSide side, std::initializer_list<std::string> args,
            std::string* why = nullptr) const;

  // Adds a link of its own, down and without addresses, to the namespace of side: a dummy link
  // where the kernel has the module, else one end of a veth pair (its peer named name + "-peer").
  // Either is a link that is up or down and has addresses or none. False, with the reason in
  // *why when given, when ip fails.
  bool AddLoneLink(NetnsSide side, const std::string& name, std::string* why = nullptr) const;

  // Sends multicast (224.0.0.0/4) of both namespaces over their link, as SSDP peers that refuse
  // the loopback interface need. False, with the reason in *why when given, when ip fails.
  bool RouteMulticastOverLink(std::string* why = nullptr) const;

  // Moves the calling thread into the named namespace (for a test's own long-running threads).
  static bool EnterNetns(const std::string& name, std::string* why);

  // The argument vector that starts a program inside the named namespace: the program and its
  // arguments follow it.
  static std::vector<std::string> CommandIn(const std::string& name);
  // Starts argv (its program looked up in PATH) inside the named namespace, its output going
  // nowhere, leading a process group of its own so that ending it ends what it started. A start
  // that fails is a test failure; the holder is then empty.
  static beamora::base::Process SpawnIn(const std::string& name, std::vector<std::string> argv);

 private:
  bool Run(std::vector<std::string> argv);
  bool SetupIp(NetnsSide side, std::initializer_list<std::string> args);
  bool KeepEphemeralPortsHigh(NetnsSide side);
  bool WaitUntilLinkCarriesTraffic(std::chrono::milliseconds limit);
  // A datagram sent from namespace `from` to `to_address` in namespace `to` arrives in time.
  bool WaitForDatagram(const std::string& from, const std::string& to,
                       const std::string& to_address, std::chrono::milliseconds limit);
  void Remove();

  std::string name_a_, name_b_, address_a_, address_b_;
  std::string name_c_, address_c_, address_ac_;
  bool created_a_ = false, created_b_ = false, created_c_ = false;
  std::string error_;
};

}  // namespace beamora::test
