// Capture on Wayland against the bare transport, on a private headless mutter desktop
// (1280x720, the tests' WaylandDesktop) with wayland-canvas drawing. CPU per change of three
// sides (the two receive loops take turns on one session per round, the source opens its own):
//  - a bare PipeWire receive loop that only takes each frame and gives it back (the floor of
//    any consumer);
//  - the same loop copying each frame into a picture of its own (the floor of any consumer that
//    keeps the picture: the reference of the goals);
//  - the Wayland capture source (the stream's work on PipeWire's threads, then Grab's
//    comparison with the picture given last and its copy of what differs).
// Each side takes full-screen changes and 64x64 ones. The compositor sends whole frames either
// way and says nothing about where they changed, so a 64x64 change still costs the source a
// comparison of the whole frame: about what one copy of it costs.
// Counted per change: the frame work (this process's threads but the main one, and the main
// thread's CPU inside the calls that ask for the frame: Grab, or the stream's frame count), and
// beside it the whole process (with the main thread's drawing requests and sleeps, alike on
// every side but three times as noisy). Every side polls for the frame every 2 ms (Grab does not
// wait), so all pay the same wakeups. This process runs on --cpus CPUs (2); the desktop's
// programs run where they please. Rounds (--rounds, 10) interleave the source with the two
// receive loops and alternate the order; each round opens its sessions, lets --warm full changes
// pass uncounted (4: the first frame into each of the stream's buffers costs a multiple of a
// later one while the mappings settle) and then drives --changes changes of each size (10).
// Figures are medians of the per-round CPU per change with the 10th and 90th percentiles; the
// ratios are taken per round (the sides of a round ran side by side), median [p10..p90].
// Goals, frame work against the copying receive's full change: a full change <= 1.5x, a 64x64
// change <= 1.15x. Exit status 1 when either is missed.

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Options.h"
#include "PinCpus.h"
#include "Rounds.h"
#include "Spread.h"
#include "WaylandDesktop.h"
#include "beamora/remotedesktop/MutterSession.h"
#include "beamora/remotedesktop/PipeWireStream.h"
#include "shotrkit/ShotrWayland.h"

namespace {

namespace rd = beamora::remotedesktop;
using namespace std::chrono_literals;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr auto kPoll = std::chrono::milliseconds(2);
// Frame work against the copying receive's full change.
constexpr double kFullGoal = 1.5;
constexpr double kSmallGoal = 1.15;

double SelfCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
          double(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) /
         1000;
}

// CPU of the calling thread, and of every thread of this process but the main one (the
// PipeWire threads a stream starts, which take in and hand on every frame), in ms.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
double OtherThreadsCpuMs() {
  double ms = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  const long self = long(getpid());
  while (const dirent* e = readdir(dir)) {
    const long tid = std::strtol(e->d_name, nullptr, 10);
    if (tid <= 0 || tid == self) continue;
    std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/schedstat");
    double ns = 0;
    if (stat >> ns) ms += ns / 1e6;  // time on a CPU, in ns
  }
  closedir(dir);
  return ms;
}

std::string Colour(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%06x", (n * 0x3F1D27) & 0xFFFFFF);
  return text;
}

// CPU per change of one side in one round, by size: the whole process's, and the frame work's
// alone (the PipeWire threads, and the main thread's in the calls that ask for the frame).
struct RoundCpu {
  double full = 0, small = 0;
  double work_full = 0, work_small = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using beamora::bench::IntOption;
  const int rounds = IntOption(argc, argv, "--rounds", 10);
  const int changes = IntOption(argc, argv, "--changes", 10);
  const int warm = IntOption(argc, argv, "--warm", 4, 0);
  const int cpus = IntOption(argc, argv, "--cpus", 2);

  beamora::test::WaylandDesktop desktop;
  std::string why;
  if (!desktop.Start(kWidth, kHeight, &why)) {
    std::printf("wayland_capture_bench: %s\n", why.c_str());
    return 1;
  }
  beamora::test::WaylandCanvas canvas;
  if (!canvas.Start(&why) || !canvas.WaitSettled()) {
    std::printf("wayland_capture_bench: no canvas: %s\n", why.c_str());
    return 1;
  }
  // After the desktop started, so that only this process (and the PipeWire threads it starts)
  // is pinned.
  const std::string pinned = beamora::bench::PinToCpus(cpus);

  int shown = 1;
  int colour = 0;
  const std::string full = "fill 0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight);
  // One change drawn and shown; the capture side is waited for by the caller.
  auto draw = [&](bool small, int i) {
    canvas.Send(small
                    ? "fill " + std::to_string(64 * (2 + i % 16)) + " 128 64 64 " + Colour(++colour)
                    : full + " " + Colour(++colour));
    canvas.WaitShown(++shown);
  };
  // The warm-up changes, then the counted ones; change(small, i) draws one and waits for it.
  bool failed = false;
  double ask_ms = 0;  // main thread's CPU in the calls that ask for the frame (Grab, Frames)
  auto measure = [&](const auto& change) {
    RoundCpu r;
    for (int i = 0; i < warm; ++i) change(false, i);
    for (int small = 0; small < 2; ++small) {
      const double before = SelfCpuMs(), others = OtherThreadsCpuMs(), asks = ask_ms;
      for (int i = 0; i < changes; ++i) change(small != 0, i);
      (small ? r.small : r.full) = (SelfCpuMs() - before) / changes;
      (small ? r.work_small : r.work_full) =
          (OtherThreadsCpuMs() - others + ask_ms - asks) / changes;
    }
    return r;
  };

  std::vector<RoundCpu> bare, copying, ours;
  auto run_bare = [&](int round) {
    rd::MutterSession session;
    rd::PipeWireStream stream;
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4);
    std::atomic<bool> copy{false};
    if (session.Open({}) != 0 ||
        stream.Open(session.Streams()[0].node,
                    [&](const rd::Frame& f) {
                      if (!copy || f.width != kWidth || f.height != kHeight) return;
                      for (int y = 0; y < f.height; ++y)
                        std::memcpy(&picture[size_t(y) * kWidth * 4], f.data + size_t(f.stride) * y,
                                    size_t(kWidth) * 4);
                    }) != 0 ||
        !stream.WaitFrames(0, 10s)) {
      failed = true;
      return;
    }
    const auto change = [&](bool small, int i) {
      const uint64_t seen = stream.Frames();
      draw(small, i);
      // Polled as the source's side must be (Grab does not wait), so both pay the same wakeups.
      const auto end = std::chrono::steady_clock::now() + 5s;
      bool arrived = false;
      do {
        const double t0 = ThreadCpuMs();
        arrived = stream.Frames() != seen;
        ask_ms += ThreadCpuMs() - t0;
        if (!arrived) std::this_thread::sleep_for(kPoll);
      } while (!arrived && std::chrono::steady_clock::now() < end);
      if (!arrived) failed = true;
    };
    beamora::bench::RunInRoundOrder(
        round, [&] { copy = false, bare.push_back(measure(change)); },
        [&] { copy = true, copying.push_back(measure(change)); });
  };
  auto run_ours = [&](int) {
    auto source = MakeWaylandCaptureSource();
    CaptureConfig config;
    config.draw_cursor = false;
    std::vector<uint8_t> pixels;
    std::vector<ShotrRect> damage;
    if (!source->Open(config, kWidth, kHeight) || !source->Grab(pixels, damage)) {
      failed = true;
      return;
    }
    ours.push_back(measure([&](bool small, int i) {
      draw(small, i);
      const auto end = std::chrono::steady_clock::now() + 5s;
      do {
        damage.clear();
        const double t0 = ThreadCpuMs();
        if (!source->Grab(pixels, damage)) failed = true;
        ask_ms += ThreadCpuMs() - t0;
        if (damage.empty()) std::this_thread::sleep_for(kPoll);
      } while (damage.empty() && std::chrono::steady_clock::now() < end);
      if (damage.empty()) failed = true;
    }));
    source->Close();
  };
  beamora::bench::InterleaveRounds(rounds, run_bare, run_ours);
  if (failed || bare.size() != ours.size() || copying.size() != ours.size()) {
    std::printf("wayland_capture_bench: a frame did not arrive\n");
    return 1;
  }

  using beamora::bench::Summarise;
  std::printf(
      "wayland_capture_bench: %dx%d headless mutter, %s, %d rounds x (%d warm-up + %d changes "
      "of each size)\n",
      kWidth, kHeight, pinned.c_str(), rounds, warm, changes);
  // One side's figures of one size, whole process and frame work.
  const auto line = [&](const char* what, const std::vector<RoundCpu>& side, bool small) {
    std::vector<double> process, work;
    for (const RoundCpu& r : side) {
      process.push_back(small ? r.small : r.full);
      work.push_back(small ? r.work_small : r.work_full);
    }
    const auto p = Summarise(process), w = Summarise(work);
    std::printf("  %-38s %6.3f ms (p10 %.3f, p90 %.3f)   %6.3f ms (p10 %.3f, p90 %.3f)\n", what,
                w.median, w.p10, w.p90, p.median, p.p10, p.p90);
  };
  std::printf(
      "CPU per change: frame work (PipeWire's threads, and the calls asking for the "
      "frame: Grab, Frames); whole process (with the main thread's sleeps and drawing "
      "requests, alike on every side)\n");
  line("bare receive, full change:", bare, false);
  line("bare receive, 64x64 change:", bare, true);
  line("copying receive, full change (ref.):", copying, false);
  line("copying receive, 64x64 change:", copying, true);
  line("Wayland source, full change:", ours, false);
  line("Wayland source, 64x64 change:", ours, true);
  // Frame work, ours against a reference, per round.
  const auto ratio = [&](bool small, const std::vector<RoundCpu>& ref) {
    std::vector<double> v;
    for (size_t r = 0; r < ours.size(); ++r)
      v.push_back((small ? ours[r].work_small : ours[r].work_full) / ref[r].work_full);
    return Summarise(v);
  };
  const auto full_copy = ratio(false, copying), small_copy = ratio(true, copying),
             full_bare = ratio(false, bare);
  std::printf(
      "frame work, per round: full change / copying receive = %.2fx [%.2f..%.2f]; "
      "64x64 change / copying receive's full change = %.2fx [%.2f..%.2f]; "
      "full change / bare receive = %.2fx [%.2f..%.2f]\n",
      full_copy.median, full_copy.p10, full_copy.p90, small_copy.median, small_copy.p10,
      small_copy.p90, full_bare.median, full_bare.p10, full_bare.p90);
  const bool full_met = full_copy.median <= kFullGoal;
  const bool small_met = small_copy.median <= kSmallGoal;
  std::printf(
      "verdict: full change %.2fx the copying receive, goal <= %.2fx: %s; 64x64 change "
      "%.2fx, goal <= %.2fx: %s\n",
      full_copy.median, kFullGoal, full_met ? "met" : "MISSED", small_copy.median, kSmallGoal,
      small_met ? "met" : "MISSED");
  return full_met && small_met ? 0 : 1;
}
