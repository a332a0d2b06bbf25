// The simulated receiver's command channel on arbitrary sender bytes, with a channel script
// taken from the input: its first byte says how many (code, payload size) pairs follow, the
// rest goes over a real loopback connection. Handshake, layout checks, script and built-in
// answers (the AP-client side's forward messages among them) all run; the connection ends once
// the sender has closed, and nothing crashes.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <utility>

#include "CommandReceiver.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"

// How long the receiver may take to answer or to notice a close before the run counts as hung.
// Generous: a fuzzer run at low priority on a busy machine may wait seconds for a processor.
constexpr int kPatienceMs = 60000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static beamora::sim::CommandReceiver* receiver = [] {
    beamora::sim::CommandReceiverOptions options;
    options.ap_client.emplace();
    auto* r = new beamora::sim::CommandReceiver(std::move(options));
    if (r->Start() != 0) std::abort();
    return r;
  }();
  if (size < 1) return 0;
  const size_t pairs = std::min<size_t>(data[0] % 5, (size - 1) / 2);
  receiver->EditScript([&](beamora::sim::ChannelScript& script) {
    script = beamora::sim::ChannelScript{};
    for (size_t i = 0; i < pairs; ++i) script.SetPayloadSize(data[1 + 2 * i], data[2 + 2 * i] % 64);
  });
  const size_t at = 1 + 2 * pairs;

  beamora::net::Socket s = beamora::net::Socket::Create(beamora::net::SocketType::kTcp);
  if (s.Connect({beamora::net::kLoopbackAddress, receiver->Port()}) != 0) std::abort();
  s.SetReceiveTimeout(kPatienceMs);
  for (size_t sent = at; sent < size;) {
    const int n = s.Send(data + sent, size - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  s.Shutdown(beamora::net::ShutdownHow::kSend);
  char buffer[4096];
  while (s.Receive(buffer, sizeof buffer) > 0) {
  }
  s.Close();
  // The receiver notices the close on its loop thread.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (receiver->OpenCount() != 0) {
    if (std::chrono::steady_clock::now() > end) std::abort();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // The receiver lives for the whole run: its log of every frame would grow without end.
  receiver->log().Clear();
  return 0;
}
