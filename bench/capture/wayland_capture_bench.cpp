// Capture on Wayland against the bare transport, on a private headless mutter desktop
// (1280x720, the tests' WaylandDesktop) with wayland-canvas drawing:
//  - this process's CPU per full-screen change through the Wayland capture source (frame
//    handling on PipeWire's thread: tile comparison and copy; then Grab) against a bare PipeWire
//    receive loop that only takes each frame and gives it back (the floor of any consumer);
//  - the same for a 64x64 change, against the full frame (the compositor sends whole frames
//    either way; only the comparison and the copy shrink).
// Both sides poll for the frame every 2 ms (Grab does not wait), so both pay the same wakeups.
// Rounds interleave the two kinds and alternate their order; each round opens its own session
// and drives 10 changes of each size; figures are medians of the per-round CPU per change with
// the 10th and 90th percentiles. The desktop's programs run on other cores as they please: only
// this process's CPU is counted.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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
constexpr int kRounds = 10;
constexpr int kPerRound = 10;
constexpr auto kPoll = std::chrono::milliseconds(2);

double SelfCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
          double(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) /
         1000;
}

std::string Colour(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%06x", (n * 0x3F1D27) & 0xFFFFFF);
  return text;
}

}  // namespace

int main() {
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
  int shown = 1;
  int colour = 0;
  const std::string full = "fill 0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight);
  // One change drawn and shown; the capture side is waited for by the caller.
  auto draw = [&](bool small, int i) {
    canvas.Send(small ? "fill " + std::to_string(64 * (2 + i)) + " 128 64 64 " + Colour(++colour)
                      : full + " " + Colour(++colour));
    canvas.WaitShown(++shown);
  };

  std::vector<double> bare_full, bare_small, ours_full, ours_small;
  bool failed = false;
  auto run_bare = [&](int) {
    rd::MutterSession session;
    rd::PipeWireStream stream;
    if (session.Open({}) != 0 ||
        stream.Open(session.Streams()[0].node, [](const rd::Frame&) {}) != 0 ||
        !stream.WaitFrames(0, 10s)) {
      failed = true;
      return;
    }
    for (int small = 0; small < 2; ++small) {
      double cpu = 0;
      for (int i = 0; i < kPerRound; ++i) {
        const uint64_t seen = stream.Frames();
        const double before = SelfCpuMs();
        draw(small != 0, i);
        // Polled as the source's side must be (Grab does not wait), so both pay the same wakeups.
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (stream.Frames() == seen && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(kPoll);
        if (stream.Frames() == seen) failed = true;
        cpu += SelfCpuMs() - before;
      }
      (small ? bare_small : bare_full).push_back(cpu / kPerRound);
    }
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
    for (int small = 0; small < 2; ++small) {
      double cpu = 0;
      for (int i = 0; i < kPerRound; ++i) {
        const double before = SelfCpuMs();
        draw(small != 0, i);
        const auto end = std::chrono::steady_clock::now() + 5s;
        do {
          damage.clear();
          if (!source->Grab(pixels, damage)) failed = true;
          if (damage.empty()) std::this_thread::sleep_for(kPoll);
        } while (damage.empty() && std::chrono::steady_clock::now() < end);
        if (damage.empty()) failed = true;
        cpu += SelfCpuMs() - before;
      }
      (small ? ours_small : ours_full).push_back(cpu / kPerRound);
    }
    source->Close();
  };
  beamora::bench::InterleaveRounds(kRounds, run_bare, run_ours);
  if (failed) {
    std::printf("wayland_capture_bench: a frame did not arrive\n");
    return 1;
  }

  using beamora::bench::Summarise;
  const auto bf = Summarise(bare_full), bs = Summarise(bare_small), of = Summarise(ours_full),
             os = Summarise(ours_small);
  std::printf("wayland_capture_bench: %dx%d headless mutter, %d rounds x %d changes of each size\n",
              kWidth, kHeight, kRounds, kPerRound);
  std::printf("bare PipeWire receive, full change (reference): %.3f ms CPU (p10 %.3f, p90 %.3f)\n",
              bf.median, bf.p10, bf.p90);
  std::printf("bare PipeWire receive, 64x64 change:            %.3f ms CPU (p10 %.3f, p90 %.3f)\n",
              bs.median, bs.p10, bs.p90);
  std::printf("Wayland source, full change:                    %.3f ms CPU (p10 %.3f, p90 %.3f)\n",
              of.median, of.p10, of.p90);
  std::printf("Wayland source, 64x64 change:                   %.3f ms CPU (p10 %.3f, p90 %.3f)\n",
              os.median, os.p10, os.p90);
  std::printf(
      "full change / bare receive = %.2fx; 64x64 change / bare receive = %.2fx; "
      "64x64 change / full change = %.1f%%; capture's own share (above the bare receive) of a "
      "64x64 change / of a full change = %.1f%%\n",
      of.median / bf.median, os.median / bs.median, os.median / of.median * 100,
      (os.median - bs.median) / (of.median - bf.median) * 100);
  return 0;
}
