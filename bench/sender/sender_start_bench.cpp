// How fast the sender comes up and how fast a second start hands over, on a private Xvfb with
// this process, the server and the programs pinned to the same two cores:
//  - start to first paint: beamora-sender started until its bar's window holds the bar's picture
//    (the first damage of the window after which it shows more than a flat fill), then closed;
//  - hand-over: "beamora-sender -X 10.0.0.3" beside a running sender, started until it exits;
// each against the start of a trivial program (/bin/true, started until it exits) measured in the
// same rounds. Rounds interleave the two sides and alternate their order; figures are medians
// with the 10th and 90th percentiles.
// Goals: first paint within 300 ms, the hand-over within 100 ms. The last line is the verdict;
// the exit status is 1 when a goal is missed.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Options.h"
#include "PinCpus.h"
#include "Rounds.h"
#include "Spread.h"
#include "TestEnv.h"
#include "XvfbServer.h"
#include "beamora/base/Process.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/WindowRegistry.h"
#include "beamora/ui/XEventWait.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>

namespace {

namespace fs = std::filesystem;
using beamora::base::Process;
using beamora::bench::Spread;
using beamora::bench::Summarise;
using beamora::ui::WindowRegistry;
using Clock = std::chrono::steady_clock;

constexpr char kSenderClass[] = "Beamora Sender";
constexpr auto kGiveUp = std::chrono::seconds(20);

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string Sender() { return (beamora::test::BinaryDir() / "bin" / "beamora-sender").string(); }

// A window mapped at the start may be gone by the time it is looked at (the start-up picture,
// tooltips, a popup): the request about it fails with BadWindow or BadDrawable, which Xlib's
// default handler answers by ending this process. Here such a window is simply not the bar.
int IgnoreGoneWindow(Display*, XErrorEvent* e) {
  if (e->error_code != BadWindow && e->error_code != BadDrawable && e->error_code != BadMatch) {
    char text[128] = {};
    XGetErrorText(e->display, e->error_code, text, sizeof text);
    std::printf("sender_start_bench: X error %s (request %d)\n", text, e->request_code);
  }
  return 0;
}

// Watches the X server for the sender's bar: its mapping, then the damage that paints it.
class BarWatcher {
 public:
  bool Open(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return false;
    XSetErrorHandler(&IgnoreGoneWindow);
    int error_base = 0;
    if (!XDamageQueryExtension(dpy_, &damage_event_, &error_base)) return false;
    int composite_event = 0, composite_error = 0;
    if (!XCompositeQueryExtension(dpy_, &composite_event, &composite_error)) return false;
    // Every top-level window keeps its whole picture off screen, so a bar under the start-up
    // picture can be read; the server still shows them as before.
    XCompositeRedirectSubwindows(dpy_, DefaultRootWindow(dpy_), CompositeRedirectAutomatic);
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
    return true;
  }
  ~BarWatcher() {
    if (dpy_) XCloseDisplay(dpy_);
  }

  // Waits until a window of the sender's class is mapped and painted; false on time-out.
  bool WaitPainted(Clock::time_point deadline) {
    Window bar = 0;
    Damage damage = 0;
    bool painted = false;
    while (!painted) {
      if (!NextEvent(deadline)) break;
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == MapNotify && !bar && IsSenderBar(e.xmap.window)) {
        bar = e.xmap.window;
        damage = XDamageCreate(dpy_, bar, XDamageReportNonEmpty);
        painted = ShowsPicture(bar);  // painted before the damage was watched
      } else if (bar && e.type == damage_event_ + XDamageNotify) {
        XDamageSubtract(dpy_, damage, None, None);
        painted = ShowsPicture(bar);
      }
    }
    if (damage) XDamageDestroy(dpy_, damage);
    XSync(dpy_, False);
    // Events of this start must not count for the next.
    beamora::ui::TakeXEvents(dpy_, [](XEvent&) {});
    return painted;
  }

 private:
  bool NextEvent(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const int left_ms = static_cast<int>(std::max<int64_t>(left.count(), 0));
    return beamora::ui::WaitForXEvents(dpy_, left_ms) == beamora::ui::XWait::kEvents;
  }
  bool IsSenderBar(Window w) {
    XClassHint hint{};
    if (!XGetClassHint(dpy_, w, &hint)) return false;
    const bool is = hint.res_class && std::string(hint.res_class) == kSenderClass;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return is;
  }
  // The window's own pixels (kept whole by the redirection) hold more than the flat background
  // fill of a fresh window.
  bool ShowsPicture(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable) return false;
    XImage* img = XGetImage(dpy_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return false;
    std::set<unsigned long> colours;
    for (int y = 0; y < a.height && colours.size() <= 8; y += 2)
      for (int x = 0; x < a.width && colours.size() <= 8; x += 2)
        colours.insert(XGetPixel(img, x, y));
    XDestroyImage(img);
    return colours.size() > 8;
  }

  Display* dpy_ = nullptr;
  int damage_event_ = 0;
};

// The trivial program's start to its end.
double TrivialStartMs() {
  const auto t0 = Clock::now();
  Process p = Process::Spawn({"/bin/true"});
  p.Wait();
  return MsSince(t0);
}

bool WaitSenderWindow(bool present) {
  const auto end = Clock::now() + kGiveUp;
  while (Clock::now() < end) {
    if (WindowRegistry::FindWindow(L"Beamora Sender", L"").has_value() == present) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Closes the running sender as another process may, and waits for its end.
bool CloseSender(Process& sender) {
  const auto window = WindowRegistry::FindWindow(L"Beamora Sender", L"");
  if (!window) {
    std::printf("sender_start_bench: no sender window to close\n");
    return false;
  }
  WindowRegistry::PostMessage(*window, beamora::ui::WM_CLOSE, 0, 0);
  const auto status = sender.Wait();
  if (!status || !status->success()) {
    std::printf("sender_start_bench: the sender ended with code %d, signal %d\n",
                status ? status->code : -1, status ? status->signal : -1);
    return false;
  }
  return WaitSenderWindow(false);
}

void Print(const char* what, const std::vector<double>& samples) {
  const Spread s = Summarise(samples);
  std::printf("  %-34s median %8.2f ms   p10 %8.2f   p90 %8.2f\n", what, s.median, s.p10, s.p90);
}

// Prints one figure against its reference; whether it met its goal.
bool Compare(const char* name, const std::vector<double>& measured,
             const std::vector<double>& reference, double goal_ms) {
  std::printf("%s\n", name);
  Print("beamora-sender", measured);
  Print("reference: /bin/true start", reference);
  const double m = Summarise(measured).median, r = Summarise(reference).median;
  std::printf("  ratio sender / trivial start: %.1f   goal: within %.0f ms: %s\n", m / r, goal_ms,
              m <= goal_ms ? "met" : "MISSED");
  return m <= goal_ms;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = beamora::bench::IntOption(argc, argv, "--rounds", 15);
  beamora::test::XvfbServer xvfb("1280x1024x24");
  if (!xvfb.ok()) {
    std::printf("sender_start_bench: %s\n", xvfb.error().c_str());
    return 1;
  }
  const std::string cpus = beamora::bench::PinToCpus(2, {xvfb.pid()});
  beamora::test::TempDir data;
  beamora::test::TempDir runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all);
  beamora::test::ScopedEnv xdg("XDG_DATA_HOME", data.path().c_str());
  beamora::test::ScopedEnv run("XDG_RUNTIME_DIR", runtime.path().c_str());
  beamora::test::ScopedEnv firewall("PORTWARDEN_RECORD", (data.path() / "portwarden.txt").c_str());
  BarWatcher watcher;
  if (!watcher.Open(xvfb.display())) {
    std::printf("sender_start_bench: no display with the DAMAGE and Composite extensions\n");
    return 1;
  }
  std::printf("sender_start_bench: %d rounds, %s, Xvfb 1280x1024\n", rounds, cpus.c_str());

  std::vector<double> paint, paint_ref;
  bool failed = false;
  beamora::bench::InterleaveRounds(
      rounds,
      [&](int) {
        if (failed) return;
        const auto t0 = Clock::now();
        Process sender = Process::Spawn({Sender()});
        if (!watcher.WaitPainted(Clock::now() + kGiveUp)) {
          std::printf("sender_start_bench: the bar was not painted\n");
          sender.Kill();
          sender.Wait();
          failed = true;
          return;
        }
        paint.push_back(MsSince(t0));
        if (!WaitSenderWindow(true) || !CloseSender(sender)) failed = true;
      },
      [&](int) { paint_ref.push_back(TrivialStartMs()); });

  std::vector<double> handover, handover_ref;
  Process running = Process::Spawn({Sender()});
  if (!failed && !WaitSenderWindow(true)) failed = true;
  beamora::bench::InterleaveRounds(
      rounds,
      [&](int) {
        if (failed) return;
        const auto t0 = Clock::now();
        Process second = Process::Spawn({Sender(), "-X", "10.0.0.3"});
        const auto status = second.Wait();
        handover.push_back(MsSince(t0));
        if (!status || !status->success()) {
          std::printf("sender_start_bench: the hand-over ended with code %d, signal %d\n",
                      status ? status->code : -1, status ? status->signal : -1);
          failed = true;
        }
      },
      [&](int) { handover_ref.push_back(TrivialStartMs()); });
  if (!CloseSender(running)) failed = true;
  if (failed) {
    std::printf("sender_start_bench: a start did not run as it should\n");
    return 1;
  }
  const bool paint_met = Compare("start to first paint", paint, paint_ref, 300);
  const bool handover_met =
      Compare("second start's hand-over to its exit", handover, handover_ref, 100);
  std::printf("verdict: %s\n", paint_met && handover_met ? "every goal met" : "a goal MISSED");
  return paint_met && handover_met ? 0 : 1;
}
