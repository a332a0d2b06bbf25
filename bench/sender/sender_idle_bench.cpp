// The idle cost of the real beamora-sender on a private Xvfb, in a network namespace of its own:
//  - "login dialog open": no receiver found, so the login dialog is up (figures only: its
//    caret blinks);
//  - "bar, nothing connected": the same after the dialog's Cancel, the bar shown alone;
//  - "connected, not presenting": logged in to receiver-sim (across a link, in a namespace of its
//    own) with the built-in code, the presentation stopped with the bar's stop button;
// each measured in windows of --seconds: the sender's CPU share (the run time of all its threads
// from /proc/<pid>/task/*/schedstat) and its wake-ups per second (the times its threads were put
// on a CPU), with two references measured over the same windows: a process blocked in poll (the
// measuring floor) and the X server. The sender's busiest threads are named per state, so a
// figure that misses shows where the time goes.
// Goal: the sender under 0.05 % of a core in both states. The last line is the verdict; the exit
// status is 1 when the goal is missed. Needs root (network namespaces).
// Options: --rounds N windows per state (default 3), --seconds S per window (default 10),
// --settle S after each state is reached (default 5).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "NetnsPair.h"
#include "NetnsReceiver.h"
#include "Options.h"
#include "PinCpus.h"
#include "RootPicture.h"
#include "Spread.h"
#include "TestEnv.h"
#include "XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using beamora::bench::Spread;
using beamora::bench::Summarise;
using beamora::test::ChildProgram;
using beamora::test::NetnsPair;
using beamora::test::NetnsReceiver;
using beamora::test::NetnsSide;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1280, kHeight = 1024;
constexpr uint8_t kStopPlayImage = 0x88;
constexpr double kGoalPercent = 0.05;

// Run time (ns) and times put on a CPU of one thread, by thread id; its name beside.
struct ThreadTimes {
  std::string name;
  unsigned long long run_ns = 0, slices = 0;
};
using ProcessTimes = std::map<std::string, ThreadTimes>;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// Every thread of pid now. Threads that end between two readings take their figures with them:
// an idle program's threads live for its whole run, so nothing is lost in the states measured.
ProcessTimes ReadTimes(pid_t pid) {
  ProcessTimes out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    ThreadTimes t;
    std::istringstream stat(ReadText(task.path() / "schedstat"));
    unsigned long long waited = 0;
    if (!(stat >> t.run_ns >> waited >> t.slices)) continue;
    t.name = ReadText(task.path() / "comm");
    if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    out[task.path().filename().string()] = t;
  }
  return out;
}

// What a process did between two readings: per cent of a core, wake-ups per second, and the
// threads that did it, busiest first.
struct Share {
  double percent = 0, wakeups = 0;
  std::vector<std::pair<double, std::string>> threads;  // per cent, "name (n/s)"
};

Share Between(const ProcessTimes& before, const ProcessTimes& after, double seconds) {
  Share s;
  for (const auto& [tid, t] : after) {
    const auto it = before.find(tid);
    const unsigned long long run0 = it == before.end() ? 0 : it->second.run_ns;
    const unsigned long long slices0 = it == before.end() ? 0 : it->second.slices;
    const double percent = 100.0 * static_cast<double>(t.run_ns - run0) / 1e9 / seconds;
    const double wakeups = static_cast<double>(t.slices - slices0) / seconds;
    s.percent += percent;
    s.wakeups += wakeups;
    if (wakeups > 0) {
      char text[96];
      const bool born = it == before.end();
      std::snprintf(text, sizeof text, "%s[%s%s] %.1f/s", t.name.c_str(), tid.c_str(),
                    born ? ", new" : "", wakeups);
      s.threads.emplace_back(percent, text);
    }
  }
  std::sort(s.threads.rbegin(), s.threads.rend());
  return s;
}

struct StateFigures {
  std::vector<double> sender, sender_wakeups, floor, floor_wakeups, xserver;
  std::vector<std::pair<double, std::string>> threads;  // of the last window, busiest first
};

// rounds windows of seconds each, all three processes read over the same windows.
StateFigures Measure(pid_t sender, pid_t floor, pid_t xserver, int rounds, double seconds) {
  StateFigures f;
  for (int r = 0; r < rounds; ++r) {
    const ProcessTimes s0 = ReadTimes(sender), f0 = ReadTimes(floor), x0 = ReadTimes(xserver);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const ProcessTimes s1 = ReadTimes(sender), f1 = ReadTimes(floor), x1 = ReadTimes(xserver);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const Share s = Between(s0, s1, wall), fl = Between(f0, f1, wall), x = Between(x0, x1, wall);
    f.sender.push_back(s.percent);
    f.sender_wakeups.push_back(s.wakeups);
    f.floor.push_back(fl.percent);
    f.floor_wakeups.push_back(fl.wakeups);
    f.xserver.push_back(x.percent);
    f.threads.assign(s.threads.begin(),
                     s.threads.begin() + static_cast<long>(std::min<size_t>(s.threads.size(), 6)));
  }
  return f;
}

void Print(const char* state, const StateFigures& f) {
  const Spread s = Summarise(f.sender), sw = Summarise(f.sender_wakeups);
  const Spread fl = Summarise(f.floor), flw = Summarise(f.floor_wakeups);
  const Spread x = Summarise(f.xserver);
  std::printf("  %s:\n", state);
  std::printf("    sender          %.4f %% of a core [%.4f-%.4f], %.1f wake-ups/s [%.1f-%.1f]\n",
              s.median, s.min, s.max, sw.median, sw.min, sw.max);
  std::printf("    blocked in poll %.4f %% of a core [%.4f-%.4f], %.1f wake-ups/s [%.1f-%.1f]\n",
              fl.median, fl.min, fl.max, flw.median, flw.min, flw.max);
  std::printf("    X server        %.4f %% of a core [%.4f-%.4f]\n", x.median, x.min, x.max);
  std::printf("    sender's threads that woke (last window):");
  for (const auto& [percent, name] : f.threads)
    std::printf(" %s (%.4f %%);", name.c_str(), percent);
  std::printf("\n");
}

// The sender and the receiver beside it, each in a namespace of its own.
class Rig {
 public:
  bool Open(std::string* why) {
    xvfb_ = std::make_unique<beamora::test::XvfbServer>(std::to_string(kWidth) + "x" +
                                                        std::to_string(kHeight) + "x24");
    if (!xvfb_->ok()) return *why = xvfb_->error(), false;
    int w = 0, h = 0;
    if (!beamora::test::PaintRootPicture(&w, &h, why)) return false;
    net_ = std::make_unique<NetnsPair>();
    if (!net_->ok()) return *why = net_->error(), false;
    fs::permissions(runtime_.path(), fs::perms::owner_all);
    return true;
  }
  pid_t xserver() const { return xvfb_->pid(); }

  bool StartReceiver(std::string* why) {
    return receiver_.Start(*net_, NetnsReceiver::Options(*net_, kWidth, kHeight), why);
  }

  ChildProgram* StartSender() {
    const std::string program = (beamora::test::BinaryDir() / "bin" / "beamora-sender").string();
    net_->RunIn(NetnsSide::kA, [&] {
      sender_ = std::make_unique<ChildProgram>(std::vector<std::string>{program});
    });
    return sender_->started() ? sender_.get() : nullptr;
  }
  void StopSender() { sender_.reset(); }

  // The bar's window is mapped: the sender is up.
  bool WaitForBar(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int status = 0;
      const std::string found = beamora::test::RunProgram(
          {"xdotool", "search", "--onlyvisible", "--class", "Beamora Sender"}, &status);
      if (status == 0 && !found.empty()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // The login dialog (350 x 199) that comes up when no receiver answers: its top-left corner.
  bool WaitForLoginDialog(std::chrono::seconds limit, int* x, int* y) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int status = 0;
      std::istringstream children(
          beamora::test::RunProgram({"xwininfo", "-root", "-children"}, &status));
      for (std::string line; std::getline(children, line);) {
        const size_t hex = line.find("0x");
        if (line.find("350x199") == std::string::npos || hex == std::string::npos) continue;
        const std::string id = line.substr(hex, line.find(' ', hex) - hex);
        std::istringstream info(beamora::test::RunProgram({"xwininfo", "-id", id}, &status));
        bool viewable = false;
        for (std::string l; std::getline(info, l);) {
          if (l.find("IsViewable") != std::string::npos) viewable = true;
          if (l.find("Absolute upper-left X:") != std::string::npos)
            *x = std::atoi(l.substr(l.find(':') + 1).c_str());
          if (l.find("Absolute upper-left Y:") != std::string::npos)
            *y = std::atoi(l.substr(l.find(':') + 1).c_str());
        }
        if (viewable) return true;
      }
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // Clicks the login dialog's Cancel button, then moves the pointer away from every window.
  static void CancelLoginDialog(int x, int y) {
    int status = 0;
    beamora::test::RunProgram(
        {"xdotool", "mousemove", std::to_string(x + 225), std::to_string(y + 168), "click", "1"},
        &status);
    beamora::test::RunProgram({"xdotool", "mousemove", "0", "0"}, &status);
  }

  // Once presenting, clicks the bar's stop button until the receiver hears the stop (the bar
  // ignores clicks for a while after a start). Then the pointer goes to a corner, away from it.
  bool PresentThenStop(std::chrono::seconds limit) {
    if (!receiver_.image().WaitForRecords(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(limit)))
      return false;
    const int x = (kWidth - 238) / 2 + 96 + 23, y = (kHeight - 64) / 2 + 32;
    const auto end = Clock::now() + limit;
    const size_t before = receiver_.Requests(kStopPlayImage);
    bool stopped = false;
    while (!stopped && Clock::now() < end) {
      int status = 0;
      beamora::test::RunProgram(
          {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, &status);
      for (int i = 0; i < 20 && !stopped; ++i) {
        stopped = receiver_.Requests(kStopPlayImage) > before;
        if (!stopped) std::this_thread::sleep_for(50ms);
      }
    }
    int status = 0;
    beamora::test::RunProgram({"xdotool", "mousemove", "0", "0"}, &status);
    return stopped;
  }

  ~Rig() {
    sender_.reset();
    receiver_.Stop();
    net_.reset();
    xvfb_.reset();
  }

 private:
  beamora::test::TempDir data_;
  beamora::test::ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path().string()};
  beamora::test::ScopedEnv configHome_{"XDG_CONFIG_HOME", data_.path().string()};
  beamora::test::TempDir runtime_;
  beamora::test::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  beamora::test::ScopedEnv firewall_{"PORTWARDEN_RECORD",
                                     (data_.path() / "portwarden.txt").string()};
  // Wi-Fi that a manager runs and that sees no network: the start-up search joins nothing and
  // asks nothing, so the login dialog is the first thing the sender shows.
  beamora::test::ScopedEnv wifi_{"BEAMORA_WLANJOIN_FIXTURE",
                                 (data_.path() / "no-networks.txt").string()};
  std::unique_ptr<beamora::test::XvfbServer> xvfb_;
  std::unique_ptr<NetnsPair> net_;
  NetnsReceiver receiver_;
  std::unique_ptr<ChildProgram> sender_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = beamora::bench::IntOption(argc, argv, "--rounds", 3);
  const double seconds = beamora::bench::DoubleOption(argc, argv, "--seconds", 10, 1);
  const double settle = beamora::bench::DoubleOption(argc, argv, "--settle", 5, 0);
  if (geteuid() != 0) {
    std::fprintf(stderr, "sender_idle_bench: needs root for its network namespaces\n");
    return 2;
  }
  // Before anything starts: the X server, the sender, the receiver and the floor inherit it.
  const std::string pinned = beamora::bench::PinToCpus(1);
  Rig rig;
  std::string why;
  if (!rig.Open(&why)) {
    std::fprintf(stderr, "sender_idle_bench: %s\n", why.c_str());
    return 2;
  }
  // The floor: a process that waits in poll on a pipe nobody writes to.
  ChildProgram floor({"python3", "-c", "import select; select.poll().poll()"});
  const auto settleFor = std::chrono::duration<double>(settle);

  ChildProgram* sender = rig.StartSender();
  int dx = 0, dy = 0;
  if (!sender || !rig.WaitForLoginDialog(60s, &dx, &dy)) {
    std::fprintf(stderr, "sender_idle_bench: the sender's login dialog did not come up\n");
    return 2;
  }
  std::this_thread::sleep_for(settleFor);
  const StateFigures dialog = Measure(sender->pid(), floor.pid(), rig.xserver(), rounds, seconds);
  Rig::CancelLoginDialog(dx, dy);
  if (!rig.WaitForBar(30s)) {
    std::fprintf(stderr, "sender_idle_bench: the sender's bar did not come up\n");
    return 2;
  }
  std::this_thread::sleep_for(settleFor);
  const StateFigures alone = Measure(sender->pid(), floor.pid(), rig.xserver(), rounds, seconds);
  rig.StopSender();

  if (!rig.StartReceiver(&why)) {
    std::fprintf(stderr, "sender_idle_bench: receiver-sim did not start: %s\n", why.c_str());
    return 2;
  }
  sender = rig.StartSender();
  if (!sender || !rig.PresentThenStop(60s)) {
    std::fprintf(stderr, "sender_idle_bench: the sender did not present and stop\n");
    return 2;
  }
  std::this_thread::sleep_for(settleFor);
  const StateFigures connected =
      Measure(sender->pid(), floor.pid(), rig.xserver(), rounds, seconds);

  std::printf("sender_idle_bench: %d windows of %.0f s per state, %s\n", rounds, seconds,
              pinned.c_str());
  Print("login dialog open, nothing connected (figures only)", dialog);
  Print("bar shown, nothing connected", alone);
  Print("connected to receiver-sim, not presenting", connected);
  const double a = Summarise(alone.sender).median, c = Summarise(connected.sender).median;
  const bool met = a < kGoalPercent && c < kGoalPercent;
  std::printf(
      "sender idle: %.4f %% and %.4f %% of a core (the floor %.4f %%; goal: under %.2f %% "
      "in both: %s)\n",
      a, c, Summarise(alone.floor).median, kGoalPercent, met ? "met" : "missed");
  return met ? 0 : 1;
}
