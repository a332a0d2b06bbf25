// Request round trip of the channel engine against the simulated receiver on loopback.
// Reference: the engine's 30 ms poll step. A lost wake-up anywhere on the path (the network
// thread's wait, the request's condition wait) shows up as a round trip near 30 ms; a sound
// engine answers in well under a millisecond. Prints median and p99 and their ratio to the step.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "CommandReceiver.h"
#include "ProtocolBase.h"
#include "Spread.h"

namespace {

using beamora::sim::Bytes;

class BenchChannel : public ProtocolBase {
 public:
  BenchChannel() {
    SetCmdPrefix("qzpcmd\0\0", 8);
    SetReader(0x11, &BenchChannel::ReadAnswer);
  }
  ~BenchChannel() override { StopThreads(); }
  int ReadAnswer(Bytes& payload) {
    payload.resize(4);
    return channel().Recv(payload.data(), 4);
  }
};

void BM_RequestRoundTrip(benchmark::State& state) {
  beamora::sim::CommandReceiverOptions options;
  options.scripted_only = true;
  options.custom_prefix.clear();
  beamora::sim::CommandReceiver server(options);
  server.EditScript([](beamora::sim::ChannelScript& s) { s.Answer(0x10, 0x11, {1, 2, 3, 4}); });
  if (server.Start() != 0) {
    state.SkipWithError("receiver-sim did not start");
    return;
  }
  BenchChannel channel;
  if (channel.OpenConnect("127.0.0.1", {server.Port()}, false, 5) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int r = channel.RequestCommand(0x10, 0x11, L"Bench", {}, false, 5);
    auto end = std::chrono::steady_clock::now();
    if (r != 0) {
      state.SkipWithError("request failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  if (micros.empty()) return;
  const double median = beamora::bench::Percentile(micros, 50);
  const double p99 = beamora::bench::Percentile(micros, 99);
  const double step = ProtocolBase::kPollStepMs * 1000.0;
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  std::printf("request round trip: median %.1f us, p99 %.1f us; p99 / 30 ms poll step = %.4f\n",
              median, p99, p99 / step);
}
BENCHMARK(BM_RequestRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
