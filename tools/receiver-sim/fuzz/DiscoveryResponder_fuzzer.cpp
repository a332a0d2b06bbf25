// The discovery responder on arbitrary datagrams: each input goes to its port, followed by one
// real probe. Exactly the datagrams that are a probe are counted and answered with the record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "DiscoveryResponder.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"

namespace {

using beamora::net::Socket;

uint16_t FreeUdpPort() {
  Socket s = Socket::Create(beamora::net::SocketType::kUdp);
  s.Bind({beamora::net::kLoopbackAddress, 0});
  beamora::net::SocketAddress local;
  s.LocalAddress(&local);
  return local.port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint16_t port = FreeUdpPort();
  static beamora::sim::DiscoveryResponder* responder = [] {
    beamora::sim::DiscoveryResponderOptions options;
    options.listen_address = beamora::net::kLoopbackAddress;
    options.ports = {port};
    options.reply = {'R', 'E', 'C'};
    auto* r = new beamora::sim::DiscoveryResponder(options);
    if (r->Start() != 0) std::abort();
    return r;
  }();
  static Socket prober = [] {
    Socket s = Socket::Create(beamora::net::SocketType::kUdp);
    s.Bind({beamora::net::kLoopbackAddress, 0});
    s.SetReceiveTimeout(5000);
    return s;
  }();
  const int before = responder->Probes();
  const bool isProbe = size == 4 && std::memcmp(data, "QZPS", 4) == 0;
  const beamora::net::SocketAddress to{beamora::net::kLoopbackAddress, port};
  prober.SendTo(data, size, to);
  prober.SendTo("QZPS", 4, to);
  const int expected = before + 1 + (isProbe ? 1 : 0);
  if (!responder->WaitForProbes(expected, beamora::sim::Millis(5000))) std::abort();
  for (int i = 0; i < expected - before; ++i) {
    uint8_t reply[16];
    if (prober.ReceiveFrom(reply, sizeof reply) != 3 || std::memcmp(reply, "REC", 3) != 0) {
      std::abort();
    }
  }
  if (responder->Probes() != expected) std::abort();
  return 0;
}
