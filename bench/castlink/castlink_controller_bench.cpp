// A connected Castlink controller against the fake renderer on loopback.
// Idle: process CPU over CASTLINK_IDLE_SECONDS (default 30) with a controller connected (chain,
// login loop, state and progress listeners, cover detection), against the same interval with the
// fake renderer alone (reference, ~0). Round trip: SetVolLevel (a SOAP action and its wait),
// against a plain HTTP GET of the renderer's description on a fresh connection (reference).

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Castlink.h"
#include "RendererSim.h"
#include "SharedControlPoint.h"
#include "beamora/net/Socket.h"

namespace {

using namespace std::chrono_literals;

double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double IdleSeconds() {
  const char* text = std::getenv("CASTLINK_IDLE_SECONDS");
  const double seconds = text ? std::atof(text) : 30.0;
  return seconds > 0 ? seconds : 30.0;
}

struct Found : Castlink {
  ~Found() { Shutdown(); }
  std::atomic<bool> found{false};
  int OnFindingTheDMRByIP() override {
    found = true;
    return 0;
  }
};

bool Connect(Found& castlink, castlink::SharedControlPoint& shared,
             beamora::sim::RendererSim& sim) {
  shared.RunOnChain([&] {
    shared.point().cp().OnDeviceAnnouncement(sim.config().udn, true, sim.Location(), 1800, 2);
  });
  char ip[] = "127.0.0.1";
  castlink.ConnectOpen(ip);
  for (int i = 0; i < 1000 && !castlink.found; ++i) std::this_thread::sleep_for(10ms);
  // The state listener's first Stop.
  std::this_thread::sleep_for(1s);
  return castlink.found;
}

// One GET of the description on a fresh connection, in microseconds (-1 on failure).
double DescriptionGetUs(uint16_t port) {
  namespace net = beamora::net;
  const auto start = std::chrono::steady_clock::now();
  net::Socket socket = net::Socket::Create(net::SocketType::kTcp);
  socket.SetReceiveTimeout(5000);
  if (socket.Connect({net::kLoopbackAddress, port}) != 0) return -1;
  const std::string request =
      "GET /desc.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  socket.Send(request.data(), request.size());
  // The renderer keeps the connection: the description's end tag ends the answer.
  std::string answer;
  char chunk[4096];
  while (answer.find("</root>") == std::string::npos) {
    const int n = socket.Receive(chunk, sizeof chunk);
    if (n <= 0) return -1;
    answer.append(chunk, static_cast<size_t>(n));
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

void BM_IdleConnectedController(benchmark::State& state) {
  const auto idle = std::chrono::duration<double>(IdleSeconds());
  for (auto _ : state) {
    beamora::sim::RendererSim sim;
    if (!sim.Start()) state.SkipWithError("renderer-sim did not start");
    double start = ProcessCpuMs();
    std::this_thread::sleep_for(idle);
    const double reference = ProcessCpuMs() - start;
    auto shared = castlink::SharedControlPoint::Acquire(nullptr, false);
    {
      Found castlink;
      if (!Connect(castlink, *shared, sim)) state.SkipWithError("renderer not found");
      start = ProcessCpuMs();
      std::this_thread::sleep_for(idle);
      const double connected = ProcessCpuMs() - start;
      const double seconds = idle.count();
      std::printf(
          "idle %.0f s: connected controller %.1f ms CPU (%.3f%% of a core), reference (renderer "
          "alone) %.1f ms (%.3f%%), difference %.1f ms\n",
          seconds, connected, connected / (seconds * 10), reference, reference / (seconds * 10),
          connected - reference);
      state.counters["controller_cpu_ms"] = connected;
      state.counters["reference_cpu_ms"] = reference;
    }
  }
}
BENCHMARK(BM_IdleConnectedController)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SoapRoundTrip(benchmark::State& state) {
  beamora::sim::RendererSim sim;
  if (!sim.Start()) state.SkipWithError("renderer-sim did not start");
  auto shared = castlink::SharedControlPoint::Acquire(nullptr, false);
  Found castlink;
  if (!Connect(castlink, *shared, sim)) state.SkipWithError("renderer not found");
  constexpr int kRounds = 50;
  double soap = 0, reference = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      const auto start = std::chrono::steady_clock::now();
      castlink.SetVolLevel(i % 100);
      soap += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                  .count();
      reference += DescriptionGetUs(sim.port());
    }
  }
  const double n = static_cast<double>(state.iterations()) * kRounds;
  std::printf("SetVolLevel round trip %.0f us, reference (description GET) %.0f us, ratio %.2f\n",
              soap / n, reference / n, reference > 0 ? soap / reference : 0.0);
  state.counters["soap_us"] = soap / n;
  state.counters["reference_us"] = reference / n;
}
BENCHMARK(BM_SoapRoundTrip)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
