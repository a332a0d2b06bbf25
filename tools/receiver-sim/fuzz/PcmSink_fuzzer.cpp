// The sound port on arbitrary bytes from a sender, over a real loopback connection to a bounded
// sink as the program runs it: the connection ends (the sender closed it, or the sink refused
// what came), and what the sink keeps of it stays within its bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "PcmSink.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"
#include "soundbeam/SoundbeamWire.h"

namespace {

using beamora::sim::PcmSink;
using beamora::sim::PcmStream;

constexpr size_t kKeep = 4096;
// A sink is replaced after this many connections, so its records do not pile up.
constexpr size_t kConnectionsPerSink = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<PcmSink> sink;
  static size_t used = 0;
  if (!sink || used == kConnectionsPerSink) {
    sink.reset();
    beamora::sim::PcmSinkOptions options;
    options.port = 0;
    options.keep_bytes = kKeep;
    sink = std::make_unique<PcmSink>(options);
    if (sink->Start() != 0) std::abort();
    used = 0;
  }
  const size_t index = used++;
  beamora::net::Socket s = beamora::net::Socket::Create(beamora::net::SocketType::kTcp);
  if (s.Connect({beamora::net::kLoopbackAddress, sink->Port()}) != 0) std::abort();
  // The sink may close early (a refused header); what it did not read does not matter.
  for (size_t at = 0; at < size;) {
    const int n = s.Send(data + at, size - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  s.Shutdown(beamora::net::ShutdownHow::kSend);
  const bool ended = sink->WaitFor(
      [&](const std::vector<PcmStream>& v) { return v.size() > index && v[index].closed; },
      std::chrono::seconds(10));
  if (!ended) std::abort();
  const PcmStream got = sink->Streams()[index];
  if (got.sequences.size() != got.times.size() || got.sequences.size() > got.packets ||
      got.pcm.size() > got.bytes || got.pcm.size() >= 2 * kKeep + soundbeam::kMaxPacketBytes ||
      got.bytes > size) {
    std::abort();
  }
  return 0;
}
