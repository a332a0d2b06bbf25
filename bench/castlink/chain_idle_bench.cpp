// CPU of an idle UPnP chain: a chain carrying a web client, a server socket with a connected
// but silent session and a timer a day away, left alone for a while. Reference: a thread blocked
// in the platform's socket wait on a wake-up handle for the same time (the floor of any waiting
// thread). A chain that polls or spins shows up as CPU and rounds far above the reference; a
// sound one stays at ~0% of a core with a handful of rounds. Interleaved rounds, pinned to one
// CPU; prints both, their difference and a verdict (goal: under 0.01% of a core above the
// reference and at most one chain round in a window); exit status 1 on a miss.

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "AsyncServerSocket.h"
#include "Chain.h"
#include "LifeTime.h"
#include "PinCpus.h"
#include "Rounds.h"
#include "Spread.h"
#include "WebClient.h"
#include "beamora/net/Socket.h"
#include "beamora/net/SocketWait.h"
#include "beamora/net/WakeUp.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kIdle = 1500ms;
constexpr int kRounds = 4;
// An idle chain wakes for nothing: no round, no CPU above a bare wait.
constexpr double kGoalAbovePercent = 0.01;
constexpr int kGoalRounds = 1;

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

// CPU of the reference's bare wait over one idle window.
double ReferenceRound() {
  beamora::net::WakeUp reference_wake;
  std::thread reference(
      [&] { beamora::net::WaitSockets({}, beamora::net::kWaitForever, &reference_wake); });
  std::this_thread::sleep_for(100ms);
  const double start = ThreadCpuMs(reference);
  std::this_thread::sleep_for(kIdle);
  const double used = ThreadCpuMs(reference) - start;
  reference_wake.Signal();
  reference.join();
  return used;
}

// CPU and rounds of the idle chain over one idle window; false when the session was not made.
bool ChainRound(double* cpu_ms, long* rounds) {
  auto chain = castlink::Chain::CreateChain();
  auto* counter = chain->AddToChain(std::make_unique<RoundCounter>());
  castlink::WebClient::CreateWebClient(*chain);
  auto* server = castlink::AsyncServerSocket::CreateAsyncServerSocket(
      *chain, 0, beamora::net::kLoopbackAddress, [](auto&, auto&) {});
  int day_timer;
  chain->lifetime().LifeTimeAdd(&day_timer, castlink::Chain::kMaxBlockMs, [] {});
  std::thread runner([&] { chain->RunChain(); });
  beamora::net::Socket peer = beamora::net::Socket::Create(beamora::net::SocketType::kTcp);
  const bool ok = server && peer.Connect({beamora::net::kLoopbackAddress, server->port()}) == 0;
  std::this_thread::sleep_for(100ms);  // accepted, settled
  const double start = ThreadCpuMs(runner);
  const long rounds_start = counter->rounds.load();
  std::this_thread::sleep_for(kIdle);
  *cpu_ms = ThreadCpuMs(runner) - start;
  *rounds = counter->rounds.load() - rounds_start;
  chain->StopChain();
  runner.join();
  return ok;
}

}  // namespace

int main() {
  std::printf("%s\n", beamora::bench::PinToCpus(1).c_str());
  std::vector<double> chain_pct, reference_pct, above_pct, rounds;
  bool ok = true;
  const double window_ms = std::chrono::duration<double, std::milli>(kIdle).count();
  beamora::bench::InterleaveRounds(
      kRounds, [&](int) { reference_pct.push_back(100 * ReferenceRound() / window_ms); },
      [&](int) {
        double cpu = 0;
        long n = 0;
        ok = ChainRound(&cpu, &n) && ok;
        chain_pct.push_back(100 * cpu / window_ms);
        rounds.push_back(static_cast<double>(n));
      });
  if (!ok) {
    std::fprintf(stderr, "no session\n");
    return 1;
  }
  for (size_t i = 0; i < chain_pct.size(); ++i)
    above_pct.push_back(chain_pct[i] - reference_pct[i]);
  using beamora::bench::Summarise;
  const auto c = Summarise(chain_pct), r = Summarise(reference_pct), a = Summarise(above_pct);
  const auto n = Summarise(rounds);
  std::printf("%d interleaved rounds of %.0f ms, medians [lowest..highest]\n", kRounds, window_ms);
  std::printf("idle chain: %.4f%% of a core [%.4f..%.4f], %.0f rounds [%.0f..%.0f]\n", c.median,
              c.min, c.max, n.median, n.min, n.max);
  std::printf("reference bare wait: %.4f%% of a core [%.4f..%.4f]\n", r.median, r.min, r.max);
  const bool met = a.median < kGoalAbovePercent && n.median <= kGoalRounds;
  std::printf(
      "chain - reference %.4f%% of a core [%.4f..%.4f]; goal < %.2f%% and at most %d "
      "rounds: %s\n",
      a.median, a.min, a.max, kGoalAbovePercent, kGoalRounds, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
