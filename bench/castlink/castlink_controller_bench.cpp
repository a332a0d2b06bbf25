// A connected Castlink controller against renderers on this machine. Every figure stands beside a
// reference measured in the same run, in interleaved rounds with the whole process pinned to one
// core, as the median [lowest..highest] of the per-round figures.
//
// Idle: CPU of the process over CASTLINK_IDLE_SECONDS (default 30) with a controller connected to
// the fake renderer (chain, login loop, state and progress listeners, cover detection), settled
// (both listeners asleep, then 3.5 s for the chain to close the last poll's connection), in six
// rounds, each after a round of the same length with the fake renderer alone
// (reference). Goal: the controller costs less than 0.05% of a core above the reference (median
// of the rounds' differences); the exit status is 1 when it misses.
//
// Round trip: per renderer, five rounds of 20 SetVolLevel actions (a SOAP action and its wait),
// each round after 20 GETs of the renderer's description on fresh connections (reference). The
// renderers: the fake one on loopback; gmediarender and rygel in private network namespaces when
// the process runs as root and they are installed.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchController.h"
#include "Castlink.h"
#include "NetnsPair.h"
#include "PinCpus.h"
#include "RendererSim.h"
#include "SharedControlPoint.h"
#include "Spread.h"
#include "TestEnv.h"
#include "UpnpUri.h"
#include "beamora/base/Process.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"

namespace {

using namespace std::chrono_literals;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
namespace fs = std::filesystem;
using beamora::bench::Spread;
using castlink::bench::Found;

constexpr int kIdleRounds = 6;
constexpr int kTripRounds = 5;
constexpr int kTripsPerRound = 20;
// A connected controller left alone may cost this much of a core above the renderer alone.
constexpr double kIdleGoalPercent = 0.05;
// After the listeners went to sleep: the chain closes the last poll's connection 3 s after its
// answer.
constexpr auto kSettle = std::chrono::milliseconds(3500);
bool g_missed = false;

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

// Waits until the controller picked the renderer at ip and its first Stop was answered; looks
// again by SSDP meanwhile when search is set.
bool Connect(Found& castlink, castlink::SharedControlPoint& shared, const std::string& ip,
             bool search) {
  std::string address = ip;
  castlink.ConnectOpen(address.data());
  for (int i = 0; i < 3000 && !castlink.found; ++i) {
    if (search && i % 200 == 0) shared.RunOnChain([&] { shared.point().cp().SendMSearch(); });
    std::this_thread::sleep_for(10ms);
  }
  // The state listener's first Stop: the volume answer proves the controller idle again.
  for (int i = 0; i < 500 && castlink.found; ++i) {
    if (!castlink.Waits() && castlink.SetVolLevel(30) == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  return castlink.found;
}

// The description address of the first renderer the control point has made ready.
std::string DescriptionAddress(castlink::SharedControlPoint& shared) {
  std::string location;
  shared.RunOnChain([&] {
    for (const auto& record : shared.point().records()) {
      if (record->ready && record->device) {
        location = record->device->location;
        break;
      }
    }
  });
  return location;
}

// One GET of the description on a fresh connection, in microseconds (-1 on failure).
double DescriptionGetUs(const std::string& location) {
  namespace net = beamora::net;
  std::string_view host, path;
  uint16_t port = 0;
  if (castlink::ParseURI(location, &host, &port, &path) != 0) return -1;
  const auto address = net::Ipv4FromText(host);
  if (!address) return -1;
  const auto start = std::chrono::steady_clock::now();
  net::Socket socket = net::Socket::Create(net::SocketType::kTcp);
  socket.SetReceiveTimeout(5000);
  if (socket.Connect({*address, port}) != 0) return -1;
  const std::string request = "GET " + std::string(path) +
                              " HTTP/1.1\r\nHost: " + std::string(host) + ":" +
                              std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  socket.Send(request.data(), request.size());
  // Some renderers keep the connection: the description's end tag ends the answer as well.
  std::string answer;
  char chunk[4096];
  while (answer.find("</root>") == std::string::npos) {
    const int n = socket.Receive(chunk, sizeof chunk);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
  }
  if (answer.find("</root>") == std::string::npos) return -1;
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

// Interleaved rounds against a connected controller; prints and records the figures.
void RoundTrips(benchmark::State& state, const char* name, Found& castlink,
                const std::string& location) {
  std::vector<double> soap, reference, ratio;
  int failures = 0;
  for (int round = 0; round < kTripRounds; ++round) {
    double ref = 0, trip = 0;
    for (int i = 0; i < kTripsPerRound; ++i) {
      const double us = DescriptionGetUs(location);
      if (us < 0) ++failures;
      ref += us;
    }
    for (int i = 0; i < kTripsPerRound; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (castlink.SetVolLevel(20 + (i % 2) * 10) != 0) ++failures;
      trip += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                  .count();
    }
    soap.push_back(trip / kTripsPerRound);
    reference.push_back(ref / kTripsPerRound);
    ratio.push_back(trip / ref);
  }
  const Spread s = beamora::bench::Summarise(soap), r = beamora::bench::Summarise(reference),
               q = beamora::bench::Summarise(ratio);
  std::printf(
      "%s: SetVolLevel round trip %.0f us [%.0f..%.0f], reference (description GET) %.0f us "
      "[%.0f..%.0f], ratio %.2f [%.2f..%.2f]%s\n",
      name, s.median, s.min, s.max, r.median, r.min, r.max, q.median, q.min, q.max,
      failures ? " (some calls failed)" : "");
  state.counters["soap_us"] = s.median;
  state.counters["reference_us"] = r.median;
  state.counters["ratio"] = q.median;
  if (failures) state.SkipWithError("calls failed");
}

void BM_IdleConnectedController(benchmark::State& state) {
  const double roundSeconds = IdleSeconds() / kIdleRounds;
  const auto round = std::chrono::duration<double>(roundSeconds);
  for (auto _ : state) {
    beamora::sim::RendererSim sim;
    auto shared = castlink::bench::AnnounceFakeRenderer(sim);
    if (!shared) {
      state.SkipWithError("renderer-sim did not start");
      return;
    }
    std::vector<double> connected, reference, above;
    for (int i = 0; i < kIdleRounds; ++i) {
      double start = ProcessCpuMs();
      std::this_thread::sleep_for(round);
      reference.push_back(ProcessCpuMs() - start);
      Found castlink;
      if (!Connect(castlink, *shared, "127.0.0.1", false)) {
        state.SkipWithError("renderer not found");
        return;
      }
      // The connect's own aftermath (the state's first events, the rounds and position polls
      // that follow a change, the close of their connection) is not idling.
      for (int w = 0; w < 1000 && !castlink.Settled(); ++w) std::this_thread::sleep_for(10ms);
      if (!castlink.Settled()) {
        state.SkipWithError("the controller's listeners did not settle");
        return;
      }
      std::this_thread::sleep_for(kSettle);
      start = ProcessCpuMs();
      std::this_thread::sleep_for(round);
      connected.push_back(ProcessCpuMs() - start);
      above.push_back(connected.back() - reference.back());
    }
    const Spread c = beamora::bench::Summarise(connected), r = beamora::bench::Summarise(reference);
    const double perCent = 100.0 / (roundSeconds * 1000.0);
    std::printf(
        "idle %.0f s in %d rounds: connected controller %.2f ms CPU per %.0f s round [%.2f..%.2f] "
        "(%.4f%% of a core), reference (fake renderer alone) %.2f ms [%.2f..%.2f] (%.4f%%), "
        "difference %.2f ms per round\n",
        IdleSeconds(), kIdleRounds, c.median, roundSeconds, c.min, c.max, c.median * perCent,
        r.median, r.min, r.max, r.median * perCent, c.median - r.median);
    const Spread a = beamora::bench::Summarise(above);
    const bool met = a.median * perCent < kIdleGoalPercent;
    if (!met) g_missed = true;
    std::printf(
        "idle: connected controller above the renderer alone %.4f%% of a core [%.4f..%.4f]; "
        "goal < %.2f%%: %s\n",
        a.median * perCent, a.min * perCent, a.max * perCent, kIdleGoalPercent,
        met ? "met" : "MISSED");
    state.counters["controller_cpu_ms_per_round"] = c.median;
    state.counters["reference_cpu_ms_per_round"] = r.median;
  }
}
BENCHMARK(BM_IdleConnectedController)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SoapRoundTripFakeRenderer(benchmark::State& state) {
  for (auto _ : state) {
    beamora::sim::RendererSim sim;
    auto shared = castlink::bench::AnnounceFakeRenderer(sim);
    if (!shared) {
      state.SkipWithError("renderer-sim did not start");
      return;
    }
    Found castlink;
    if (!Connect(castlink, *shared, "127.0.0.1", false)) {
      state.SkipWithError("renderer not found");
      return;
    }
    RoundTrips(state, "fake renderer", castlink, sim.Location());
  }
}
BENCHMARK(BM_SoapRoundTripFakeRenderer)->Iterations(1)->Unit(benchmark::kSecond);

bool CanUseNamespaces(benchmark::State& state, const char* program) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root for network namespaces");
    return false;
  }
  if (access(program, X_OK) != 0) {
    state.SkipWithError("renderer not installed");
    return false;
  }
  return true;
}

// The controller in namespace A against a renderer started by start; found by SSDP at ip.
void AgainstRealRenderer(benchmark::State& state, const char* name, NetnsPair& pair,
                         const std::string& ip) {
  pair.RunIn(NetnsSide::kA, [&] {
    auto shared = castlink::SharedControlPoint::Acquire();
    if (!shared) {
      state.SkipWithError("no control point");
      return;
    }
    Found castlink;
    if (!Connect(castlink, *shared, ip, true)) {
      state.SkipWithError("renderer not found");
      return;
    }
    RoundTrips(state, name, castlink, DescriptionAddress(*shared));
  });
}

void BM_SoapRoundTripGmediarender(benchmark::State& state) {
  if (!CanUseNamespaces(state, "/usr/bin/gmediarender")) return;
  for (auto _ : state) {
    NetnsPair pair;
    std::string why;
    if (!pair.ok() || !pair.RouteMulticastOverLink(&why)) {
      state.SkipWithError("no namespaces");
      return;
    }
    auto renderer =
        NetnsPair::SpawnIn(pair.name(NetnsSide::kB),
                           {"gmediarender", "-I", "veth-b", "-f", "BenchGmr", "-u",
                            "6c1e2b3a-bbbb-4d2a-9c00-" + std::to_string(100000000000 + getpid()),
                            "--gstout-audiopipe", "fakesink", "--gstout-videopipe", "fakesink"});
    AgainstRealRenderer(state, "gmediarender", pair, pair.address(NetnsSide::kB));
    renderer.Terminate();
    renderer.Wait();
  }
}
BENCHMARK(BM_SoapRoundTripGmediarender)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SoapRoundTripRygel(benchmark::State& state) {
  if (!CanUseNamespaces(state, "/usr/bin/rygel")) return;
  for (auto _ : state) {
    NetnsPair pair;
    std::string why;
    if (!pair.ok() || !pair.IpIn(NetnsSide::kA, {"link", "set", "lo", "multicast", "on"}, &why) ||
        !pair.IpIn(NetnsSide::kA, {"route", "add", "224.0.0.0/4", "dev", "lo"}, &why)) {
      state.SkipWithError("no namespaces");
      return;
    }
    beamora::test::TempDir home;
    fs::create_directories(home.path() / ".config");
    const std::string config = (home.path() / ".config" / "rygel.conf").string();
    std::ofstream(config)
        << "[general]\nipv6=false\nenable-transcoding=false\n"
           "media-engine=librygel-media-engine-gst.so\ninterface=lo\nport=0\nlog-level=*:1\n"
           "[Playbin]\nenabled=true\ntitle=BenchRygel\n[MediaExport]\nenabled=false\n"
           "[Tracker]\nenabled=false\n[Tracker3]\nenabled=false\n[LMS]\nenabled=false\n"
           "[External]\nenabled=false\n[MPRIS]\nenabled=false\n[GstLaunch]\nenabled=false\n";
    auto renderer = NetnsPair::SpawnIn(
        pair.name(NetnsSide::kA),
        {"env", "HOME=" + home.path().string(),
         "XDG_CONFIG_HOME=" + (home.path() / ".config").string(), "rygel", "-c", config});
    AgainstRealRenderer(state, "rygel", pair, "127.0.0.1");
    renderer.Terminate();
    renderer.Wait();
  }
}
BENCHMARK(BM_SoapRoundTripRygel)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // One core for everything, the threads made later included.
  std::printf("pinned to %s\n", beamora::bench::PinToCpus(1).c_str());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_missed ? 1 : 0;
}
