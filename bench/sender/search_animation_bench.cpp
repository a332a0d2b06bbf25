// The largest gap between two ticks of the bar's 500 ms connecting animation while the bar runs
// a discovery and then connects and logs in to a receiver-sim that answers the record and the
// login just before the client's 10 s time-out. Reference: the same timer on the same thread
// while it only waits for messages, for as long. Goal: no gap above 600 ms.
//
// Needs root (a pair of network namespaces: discovery broadcasts, the fixed command port).
// Options: --rounds N (default 2), --delay MS (the receiver's answer delay, default 9000).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "CommandReceiver.h"
#include "DiscoveryResponder.h"
#include "NetnsPair.h"
#include "Options.h"
#include "PinCpus.h"
#include "QZSClient.h"
#include "ReceiverLogin.h"
#include "ReceiverSearch.h"
#include "Rounds.h"
#include "Spread.h"
#include "beamora/base/Text.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Wnd.h"

namespace {

namespace bui = beamora::ui;
using Clock = std::chrono::steady_clock;

constexpr bui::UINT_PTR kAnimationTimer = 170;
constexpr bui::UINT kAnimationMs = 500;

// A window whose animation timer notes when it ticks.
class Ticker : public bui::CWnd {
 public:
  Ticker() { CreateEx(0, nullptr, L"ticker", 0, bui::RECT{0, 0, 8, 8}, nullptr, 0); }
  ~Ticker() override { DestroyWindow(); }
  void Start() {
    ticks_.assign(1, Clock::now());
    SetTimer(kAnimationTimer, kAnimationMs);
  }
  // The largest gap in ms from the start over every tick to now.
  double StopAndLargestGap() {
    KillTimer(kAnimationTimer);
    ticks_.push_back(Clock::now());
    double largest = 0;
    for (size_t i = 1; i < ticks_.size(); ++i) {
      largest = std::max(
          largest, std::chrono::duration<double, std::milli>(ticks_[i] - ticks_[i - 1]).count());
    }
    return largest;
  }

 protected:
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM wParam, bui::LPARAM lParam) override {
    if (message == bui::WM_TIMER && wParam == kAnimationTimer) {
      ticks_.push_back(Clock::now());
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }

 private:
  std::vector<Clock::time_point> ticks_;
};

class NoDialogs : public LoginHost {
 public:
  bool RunLoginDialog(const std::wstring&, uint32_t&, std::wstring&, std::wstring&) override {
    return false;
  }
  void ShowMessage(bui::UINT, bui::UINT) override {}
  void ShowClientError(int) override {}
  void ClearRebootExpected() override {}
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = beamora::bench::IntOption(argc, argv, "--rounds", 2);
  const int delayMs = beamora::bench::IntOption(argc, argv, "--delay", 9000, 0);
  if (::geteuid() != 0) {
    std::printf("search_animation_bench: skipped, needs root for its network namespaces\n");
    return 0;
  }
  const std::string pinned = beamora::bench::PinToCpus(2);
  beamora::test::NetnsPair net;
  if (!net.ok()) {
    std::fprintf(stderr, "search_animation_bench: %s\n", net.error().c_str());
    return 1;
  }
  const std::string address = net.address(beamora::test::NetnsSide::kB);

  beamora::sim::CommandReceiverOptions o;
  o.address = address;
  o.ports = {3268};
  o.record.address = *beamora::net::Ipv4FromText(address);
  o.record.name = "Slow Room";
  o.login_code = "4821";
  const auto delay = beamora::sim::Millis(delayMs);
  for (const uint8_t request : {0x90, 0x84, 0x92}) o.rules[request].delay = delay;
  beamora::sim::CommandReceiver sim(o);
  beamora::sim::DiscoveryResponderOptions d;
  d.reply = o.record.ToBytes();
  beamora::sim::DiscoveryResponder responder(d);
  int started = -1;
  net.RunIn(beamora::test::NetnsSide::kB, [&] {
    started = sim.Start();
    if (started == 0) started = responder.Start();
  });
  if (started != 0) {
    std::fprintf(stderr, "search_animation_bench: receiver-sim did not start (%d)\n", started);
    return 1;
  }

  std::vector<double> searching, idle;
  int failures = 0;
  net.RunIn(beamora::test::NetnsSide::kA, [&] {
    Ticker ticker;
    double lastRunMs = 0;
    beamora::bench::InterleaveRounds(
        rounds,
        [&](int) {
          QZSClient client;
          ReceiverSelection selection;
          NoDialogs host;
          ReceiverSearch search;
          ReceiverLogin login(&client, selection, host);
          ticker.Start();
          const auto begin = Clock::now();
          const LoginOutcome outcome = login.ConnectWithProfile(beamora::base::Utf8ToWide(address),
                                                                L"bench", L"4821", search);
          lastRunMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
          searching.push_back(ticker.StopAndLargestGap());
          if (!outcome.ok || outcome.discovered.size() != 1) ++failures;
          client.Logout();
        },
        [&](int) {
          ticker.Start();
          bui::PumpedSleep(static_cast<uint32_t>(lastRunMs > 0 ? lastRunMs : 5000));
          idle.push_back(ticker.StopAndLargestGap());
        });
  });

  const beamora::bench::Spread s = beamora::bench::Summarise(searching);
  const beamora::bench::Spread r = beamora::bench::Summarise(idle);
  std::printf("search_animation_bench: %d rounds, receiver answers after %d ms, %s\n", rounds,
              delayMs, pinned.c_str());
  std::printf(
      "  largest tick gap while searching and connecting: median %.1f ms (p10 %.1f, p90 "
      "%.1f, max %.1f)\n",
      s.median, s.p10, s.p90, s.max);
  std::printf(
      "  largest tick gap while idle (reference):          median %.1f ms (p10 %.1f, p90 "
      "%.1f, max %.1f)\n",
      r.median, r.p10, r.p90, r.max);
  if (failures > 0) std::printf("  %d of %d connects failed\n", failures, rounds);
  std::printf("ratio searching/idle largest gap: %.2f (goal: largest gap at most 600 ms: %s)\n",
              r.median > 0 ? s.median / r.median : 0.0, s.max <= 600.0 ? "met" : "missed");
  return failures > 0 || s.max > 600.0 ? 1 : 0;
}
