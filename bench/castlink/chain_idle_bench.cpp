// CPU of an idle UPnP chain: a chain carrying a web client, a server socket with a connected
// but silent session and a timer a day away, left alone for a while. Reference: a thread blocked
// in the platform's socket wait on a wake-up handle for the same time (the floor of any waiting
// thread). A chain that polls or spins shows up as CPU and rounds far above the reference; a
// sound one stays at ~0% of a core with a handful of rounds. Prints both and their difference.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "AsyncServerSocket.h"
#include "Chain.h"
#include "LifeTime.h"
#include "WebClient.h"
#include "beamora/net/Socket.h"
#include "beamora/net/SocketWait.h"
#include "beamora/net/WakeUp.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kIdle = 3s;

double ThreadCpuMs(std::thread& thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return -1;
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

class RoundCounter : public castlink::ChainObject {
 public:
  void PreSelect(castlink::SelectSets&, uint32_t*) override { ++rounds; }
  std::atomic<long> rounds{0};
};

void BM_IdleChainCpu(benchmark::State& state) {
  for (auto _ : state) {
    // Reference: a bare wait that nothing wakes.
    beamora::net::WakeUp reference_wake;
    std::thread reference(
        [&] { beamora::net::WaitSockets({}, beamora::net::kWaitForever, &reference_wake); });
    std::this_thread::sleep_for(100ms);
    const double reference_start = ThreadCpuMs(reference);
    std::this_thread::sleep_for(kIdle);
    const double reference_ms = ThreadCpuMs(reference) - reference_start;
    reference_wake.Signal();
    reference.join();

    auto chain = castlink::Chain::CreateChain();
    auto* counter = chain->AddToChain(std::make_unique<RoundCounter>());
    castlink::WebClient::CreateWebClient(*chain);
    auto* server = castlink::AsyncServerSocket::CreateAsyncServerSocket(
        *chain, 0, beamora::net::kLoopbackAddress, [](auto&, auto&) {});
    int day_timer;
    chain->lifetime().LifeTimeAdd(&day_timer, castlink::Chain::kMaxBlockMs, [] {});
    std::thread runner([&] { chain->RunChain(); });
    beamora::net::Socket peer = beamora::net::Socket::Create(beamora::net::SocketType::kTcp);
    if (!server || peer.Connect({beamora::net::kLoopbackAddress, server->port()}) != 0) {
      state.SkipWithError("no session");
    }
    std::this_thread::sleep_for(100ms);  // accepted, settled
    const double chain_start = ThreadCpuMs(runner);
    const long rounds_start = counter->rounds.load();
    std::this_thread::sleep_for(kIdle);
    const double chain_ms = ThreadCpuMs(runner) - chain_start;
    const long rounds = counter->rounds.load() - rounds_start;
    chain->StopChain();
    runner.join();

    const double window_ms = std::chrono::duration<double, std::milli>(kIdle).count();
    state.counters["chain_cpu_pct"] = 100 * chain_ms / window_ms;
    state.counters["reference_cpu_pct"] = 100 * reference_ms / window_ms;
    state.counters["chain_rounds"] = static_cast<double>(rounds);
    std::printf(
        "idle chain: %.3f ms CPU in %.0f ms (%.4f%% of a core), %ld rounds; reference bare wait: "
        "%.3f ms (%.4f%%); chain - reference = %.4f%% of a core\n",
        chain_ms, window_ms, 100 * chain_ms / window_ms, rounds, reference_ms,
        100 * reference_ms / window_ms, 100 * (chain_ms - reference_ms) / window_ms);
  }
}
BENCHMARK(BM_IdleChainCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
