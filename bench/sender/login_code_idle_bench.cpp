// The CPU an idle sender spends while the on-screen login code is shown (its 50 ms repaint, in
// the program and in the X server) against the same idle time without it, on a private Xvfb.
// Both sides pump the thread's messages for the same time, interleaved, pinned to the same CPU.
// Goal: the window costs under 1 % of a core (program and X server together).
// Options: --rounds N (default 2), --seconds S per side (default 10).

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LoginCodeWindow.h"
#include "Options.h"
#include "PinCpus.h"
#include "ProcessStats.h"
#include "Rounds.h"
#include "Spread.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

namespace {

namespace bui = beamora::ui;
using Clock = std::chrono::steady_clock;

// CPU seconds of this process so far.
double OwnCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Per cent of one core used by the program and the X server while idle for seconds.
double IdlePercent(pid_t server, int seconds) {
  const double own0 = OwnCpu(), server0 = beamora::bench::ProcessCpuSeconds(server);
  const auto t0 = Clock::now();
  bui::PumpedSleep(static_cast<uint32_t>(seconds) * 1000);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double own = 100.0 * (OwnCpu() - own0) / wall;
  const double x = 100.0 * (beamora::bench::ProcessCpuSeconds(server) - server0) / wall;
  std::printf("    program %.3f %%, X server %.3f %%\n", own, x);
  return own + x;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = beamora::bench::IntOption(argc, argv, "--rounds", 2);
  const int seconds = beamora::bench::IntOption(argc, argv, "--seconds", 10);
  beamora::test::XvfbServer xvfb("1280x1024x24");
  if (!xvfb.ok()) {
    std::fprintf(stderr, "login_code_idle_bench: %s\n", xvfb.error().c_str());
    return 1;
  }
  const std::string pinned = beamora::bench::PinToCpus(1, {xvfb.pid()});
  auto backend = bui::X11Backend::Open(xvfb.display().c_str());
  if (!backend) {
    std::fprintf(stderr, "login_code_idle_bench: cannot open %s\n", xvfb.display().c_str());
    return 1;
  }
  bui::SetWindowBackend(backend.get());
  bui::skin::RegisterDefaultSkin();

  std::vector<double> shown, hidden;
  bool showed = true;
  {
    beamora::sender::LoginCodeWindow window;
    beamora::bench::InterleaveRounds(
        rounds,
        [&](int) {
          showed = window.Show(L"4711", beamora::sender::LoginCodeWindow::kText) && showed;
          shown.push_back(IdlePercent(xvfb.pid(), seconds));
          window.Close();
        },
        [&](int) { hidden.push_back(IdlePercent(xvfb.pid(), seconds)); });
  }
  bui::SetWindowBackend(nullptr);
  backend.reset();

  const beamora::bench::Spread s = beamora::bench::Summarise(shown);
  const beamora::bench::Spread h = beamora::bench::Summarise(hidden);
  const double extra = s.median - h.median;
  std::printf("login_code_idle_bench: %d rounds of %d s per side, %s\n", rounds, seconds,
              pinned.c_str());
  std::printf("  idle with the login code shown:   median %.3f %% of a core (p10 %.3f, p90 %.3f)\n",
              s.median, s.p10, s.p90);
  std::printf("  idle without it (reference):      median %.3f %% of a core (p10 %.3f, p90 %.3f)\n",
              h.median, h.p10, h.p90);
  std::printf(
      "ratio shown/without: %.2f; the window's own cost %.3f %% of a core (goal: under "
      "1 %%: %s)\n",
      h.median > 0 ? s.median / h.median : 0.0, extra, extra < 1.0 ? "met" : "missed");
  if (!showed) std::printf("  the window could not be shown\n");
  return showed && extra < 1.0 ? 0 : 1;
}
