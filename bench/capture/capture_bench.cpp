// Capture on X11 against the bare transport, on a private 1920x1080 Xvfb, with this process
// and the server pinned to the same two cores:
//  - a full 1920x1080 frame through the capture source against a bare XShmGetImage of the same
//    frame (the floor: one shared-memory copy by the server);
//  - a 64x64 damage against a bare XShmGetImage of the same 64x64 rectangle (goal <= 2.5x: the
//    source also reads the damage events and copies the rows into its picture; 1.3-2.1x now,
//    2.9-3.7x while every event taken read the connection again); its share of
//    our own full frame is printed beside (a grab waits for the server's answer however small
//    it is, so the share of a whole frame is judged in CPU, by pipeline_bench);
//  - CPU of an idle capture of a still screen over 10 s, in share of one core (goal < 1%), with
//    the server's share beside it, and against naive full-frame polling at the same frame rate.
// Each grab follows a drawing the test client made and the server finished (not timed), so
// every grab has fresh damage. Rounds interleave the kinds and alternate their order; figures
// are medians with the 10th and 90th percentiles. The last line is the verdict; the exit status
// is 1 when a goal is missed.

#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PinCpus.h"
#include "ProcessStats.h"
#include "Rounds.h"
#include "Spread.h"
#include "XvfbServer.h"
#include "shotrkit/CShotr.h"
#include "shotrkit/ShotrX11.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRounds = 20;
constexpr int kPerRound = 5;
constexpr int kIdleSeconds = 10;
constexpr int kPollSeconds = 2;

double SelfCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class Painter {
 public:
  Painter() : dpy_(XOpenDisplay(nullptr)) {}
  ~Painter() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  void Fill(int x, int y, int w, int h) {
    GC gc = XCreateGC(dpy_, DefaultRootWindow(dpy_), 0, nullptr);
    XSetForeground(dpy_, gc, colour_ += 0x010305);
    XFillRectangle(dpy_, DefaultRootWindow(dpy_), gc, x, y, unsigned(w), unsigned(h));
    XFreeGC(dpy_, gc);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  unsigned long colour_ = 0x102030;
};

// The references: XShmGetImage of the whole screen, or of a rectangle of it, into one attached
// segment.
class BareShm {
 public:
  explicit BareShm(int width = kWidth, int height = kHeight) : dpy_(XOpenDisplay(nullptr)) {
    const int screen = DefaultScreen(dpy_);
    image_ =
        XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), unsigned(DefaultDepth(dpy_, screen)),
                        ZPixmap, nullptr, &shm_, unsigned(width), unsigned(height));
    shm_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * height, IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(dpy_, &shm_);
    XSync(dpy_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
  }
  ~BareShm() {
    XShmDetach(dpy_, &shm_);
    XDestroyImage(image_);
    shmdt(shm_.shmaddr);
    XCloseDisplay(dpy_);
  }
  void Grab(int x = 0, int y = 0) {
    XShmGetImage(dpy_, DefaultRootWindow(dpy_), image_, x, y, AllPlanes);
  }

 private:
  Display* dpy_;
  XShmSegmentInfo shm_{};
  XImage* image_ = nullptr;
};

double TimeMs(const std::function<void()>& f) { return beamora::bench::TimeUs(f) / 1000; }

}  // namespace

int main() {
  beamora::test::XvfbServer xvfb("1920x1080x24");
  if (!xvfb.ok()) {
    std::printf("capture_bench: %s\n", xvfb.error().c_str());
    return 1;
  }
  // This process and the server on the same two cores.
  beamora::bench::PinToCpus(2, {xvfb.pid()});

  Painter paint;
  BareShm bare;
  BareShm bare_small(64, 64);
  auto source = MakeX11CaptureSource();
  CaptureConfig config;
  config.draw_cursor = false;
  if (!paint.ok() || !source->Open(config, kWidth, kHeight)) {
    std::printf("capture_bench: cannot open the X11 source\n");
    return 1;
  }
  CursorSettings no_cursor;
  no_cursor.draw = false;
  source->SetCursor(no_cursor);
  std::vector<uint8_t> pixels;
  std::vector<ShotrRect> damage;
  source->Grab(pixels, damage);  // the first whole picture

  std::vector<double> bare_full, bare_small_ms, ours_full, ours_small;
  auto run_bare = [&](int round) {
    for (int i = 0; i < kPerRound; ++i) {
      paint.Fill(0, 0, kWidth, kHeight);
      bare_full.push_back(TimeMs([&] { bare.Grab(); }));
      const int x = 64 * (i + round % 8), y = 64 * (i + 1);
      paint.Fill(x, y, 64, 64);
      bare_small_ms.push_back(TimeMs([&] { bare_small.Grab(x, y); }));
    }
  };
  auto run_ours = [&](int round) {
    for (int i = 0; i < kPerRound; ++i) {
      paint.Fill(0, 0, kWidth, kHeight);
      damage.clear();
      ours_full.push_back(TimeMs([&] { source->Grab(pixels, damage); }));
      paint.Fill(64 * (i + round % 8), 64 * (i + 1), 64, 64);
      damage.clear();
      ours_small.push_back(TimeMs([&] { source->Grab(pixels, damage); }));
    }
  };
  beamora::bench::InterleaveRounds(kRounds, run_bare, run_ours);
  source->Close();

  // Idle: a still screen captured at the default 30 frames per second, cursor drawn.
  std::atomic<long> blocks{0};
  CShotr shotr(MakeX11CaptureSource());
  auto count = [](IMAGE_BLOCK*, void* context) {
    static_cast<std::atomic<long>*>(context)->fetch_add(1);
    return 0;
  };
  shotr.Open(count, &blocks, kWidth, kHeight);
  shotr.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the first whole picture
  double self0 = SelfCpu(), server0 = beamora::bench::ProcessCpuSeconds(xvfb.pid());
  auto wall0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  const double idle_wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  const double idle_self = (SelfCpu() - self0) / idle_wall * 100;
  const double idle_server =
      (beamora::bench::ProcessCpuSeconds(xvfb.pid()) - server0) / idle_wall * 100;
  shotr.Close();

  // Reference for the idle figure: grabbing the whole still screen every period instead.
  self0 = SelfCpu();
  server0 = beamora::bench::ProcessCpuSeconds(xvfb.pid());
  wall0 = Clock::now();
  auto next = Clock::now();
  while (Clock::now() - wall0 < std::chrono::seconds(kPollSeconds)) {
    bare.Grab();
    next += std::chrono::milliseconds(33);
    std::this_thread::sleep_until(next);
  }
  const double poll_wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  const double poll_self = (SelfCpu() - self0) / poll_wall * 100;
  const double poll_server =
      (beamora::bench::ProcessCpuSeconds(xvfb.pid()) - server0) / poll_wall * 100;

  using beamora::bench::Summarise;
  const auto b = Summarise(bare_full), f = Summarise(ours_full), s = Summarise(ours_small),
             bs = Summarise(bare_small_ms);
  std::printf("capture_bench: %dx%d Xvfb, %d rounds x %d grabs, pinned to 2 cores\n", kWidth,
              kHeight, kRounds, kPerRound);
  std::printf("bare XShmGetImage full frame (reference): median %.3f ms (p10 %.3f, p90 %.3f)\n",
              b.median, b.p10, b.p90);
  std::printf("X11 source full frame:                    median %.3f ms (p10 %.3f, p90 %.3f)\n",
              f.median, f.p10, f.p90);
  std::printf("X11 source 64x64 damage:                  median %.3f ms (p10 %.3f, p90 %.3f)\n",
              s.median, s.p10, s.p90);
  std::printf("bare XShmGetImage 64x64 (reference):       median %.3f ms (p10 %.3f, p90 %.3f)\n",
              bs.median, bs.p10, bs.p90);
  std::printf(
      "idle capture, still screen, 30 fps, %d s:  %.2f%% of one core (server %.2f%%), "
      "%ld blocks\n",
      kIdleSeconds, idle_self, idle_server, blocks.load());
  std::printf("full-frame polling at 30 fps (reference): %.2f%% of one core (server %.2f%%)\n",
              poll_self, poll_server);
  const double small_share = s.median / f.median * 100;
  const double small_ratio = s.median / bs.median;
  const bool small_met = small_ratio <= 2.5, idle_met = idle_self < 1;
  std::printf(
      "full frame / bare XShmGetImage = %.2fx; 64x64 damage / bare 64x64 = %.2fx (goal <= 2.5x "
      "%s), / full frame = %.2f%%; idle = %.2f%% of one core (goal < 1%% %s)\n",
      f.median / b.median, small_ratio, small_met ? "met" : "MISSED", small_share, idle_self,
      idle_met ? "met" : "MISSED");
  std::printf("verdict: %s\n", small_met && idle_met ? "every goal met" : "a goal MISSED");
  return small_met && idle_met ? 0 : 1;
}
