// The end-to-end figure of screen projection: a private Xvfb's screen -> the client facade (login,
// StartPlayImage, the X11 capture source, the image client) -> receiver-sim over loopback, which
// decodes and paints every record. Per coding (raw+LZO, JPEG, H.264):
//   - fps: distinct frames painted at the receiver per second while a 64 x 64 square on the
//     screen changes colour as fast as X takes it;
//   - latency: from drawing one change (XFillRectangle, XSync) to the receiver having painted a
//     record covering it, one change at a time, p50 and p99.
// H.264 codes the whole picture for every change, so its frame rate has a like-for-like
// reference, measured in the same run on the same pinned CPUs, interleaved with it: the same
// work on the same screen picture, the square in a new colour in every picture, the captured
// 32-bit picture converted to 4:2:0 by a bare loop and coded by libx264 with Motionenc's
// settings. Goal: H.264 end to end >= 0.9x of it (median of the per-round ratios); the exit status
// is 1 when it is missed. Raw and JPEG send only the changed square, which the painter and the
// capture rate bound, so their frame rate has no codec ceiling here: their whole-frame ratios are
// pipeline_bench's. The receiver stands for another box: its loop thread gets the CPU after the
// sender's (as in pipeline_bench). The login needs 127.0.0.1:3268; when it is taken the benchmark
// says so and stops.
//
// Options: --rounds N (default 5), --cpus N (default 3), --seconds S per measurement (2),
// --coding NAME (one coding of the table: "raw+LZO", "JPEG q85" or "H.264").

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BareLoop.h"
#include "CodecLibraryHandles.h"
#include "CommandReceiver.h"
#include "DesktopPicture.h"
#include "IBClient.h"
#include "ImageChannel.h"
#include "Options.h"
#include "PinCpus.h"
#include "ProcessStats.h"
#include "QZSClient.h"
#include "RootPicture.h"
#include "Rounds.h"
#include "Spread.h"
#include "XvfbServer.h"
#include "shotrkit/CaptureSource.h"
#include "shotrkit/ShotrX11.h"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>

namespace {

using beamora::bench::StartOnCpu;

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 720, kSquare = 64;
constexpr int kSpotX = 600, kSpotY = 300;

// The screen picture with the changing square in the nth colour the painter draws, 32 bits a
// pixel as captured.
std::vector<std::vector<uint8_t>> ChangingPictures(const std::vector<uint8_t>& screen, int count) {
  std::vector<std::vector<uint8_t>> out;
  uint32_t colour = 0x102030;
  for (int n = 0; n < count; ++n) {
    colour = (colour * 2654435761u + 0x10305) & 0xFFFFFF;
    std::vector<uint8_t> picture = screen;
    for (int y = kSpotY; y < kSpotY + kSquare; ++y)
      for (int x = kSpotX; x < kSpotX + kSquare; ++x)
        std::memcpy(&picture[(size_t(y) * kWidth + x) * 4], &colour, 4);
    out.push_back(std::move(picture));
  }
  return out;
}

// Draws the changing square on the root window.
class Painter {
 public:
  Painter() : dpy_(XOpenDisplay(nullptr)) {
    if (dpy_ != nullptr) gc_ = XCreateGC(dpy_, DefaultRootWindow(dpy_), 0, nullptr);
  }
  ~Painter() {
    if (dpy_ != nullptr) {
      XFreeGC(dpy_, gc_);
      XCloseDisplay(dpy_);
    }
  }
  bool ok() const { return dpy_ != nullptr; }
  void Square(unsigned long colour) {
    XSetForeground(dpy_, gc_, colour);
    XFillRectangle(dpy_, DefaultRootWindow(dpy_), gc_, kSpotX, kSpotY, kSquare, kSquare);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  GC gc_{};
};

struct Projection {
  double fps = 0;
  std::vector<double> latencyMs;
};

bool CoversSpot(const beamora::sim::ImageRecordSeen& r) {
  return r.painted && r.left <= kSpotX && r.right >= kSpotX + kSquare - 1 && r.top <= kSpotY &&
         r.bottom >= kSpotY + kSquare - 1;
}

Projection Project(int coding, double seconds, uint16_t imagePort,
                   beamora::sim::ImageChannel& image, Painter& paint) {
  Projection out;
  QZSClient client;
  client.SetCursorMode(0);
  client.SetImageCoding(coding);
  // The capture paces itself at this rate: high, so the figure is the pipeline's own.
  client.SetMaxFPS(1000);
  if (client.Login(htonl(INADDR_LOOPBACK), "bench", "0000") != 0 ||
      client.StartPlayImage(0x80) != 0 || client.GetImageCoding() != coding) {
    std::fprintf(stderr, "projection_bench: coding %d did not start (%d)\n", coding,
                 client.GetErrorCode());
    return out;
  }
  (void)imagePort;
  const auto firstFrame = [&](const beamora::sim::ImageRecordSeen& r) { return r.painted; };
  image.WaitForRecord(firstFrame, std::chrono::milliseconds(10000));

  // Latency: one change at a time.
  unsigned long colour = 0x102030;
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    colour = (colour * 2654435761u + 0x10305) & 0xFFFFFF;
    const size_t before = image.Records().size();
    const auto t0 = Clock::now();
    paint.Square(colour);
    size_t index = 0;
    const bool arrived = image.WaitForRecord(
        [&](const beamora::sim::ImageRecordSeen& r) {
          return index++ >= before && r.at >= t0 && CoversSpot(r);
        },
        std::chrono::milliseconds(2000));
    index = 0;
    if (!arrived) continue;
    for (const auto& r : image.Records()) {
      if (index++ >= before && r.at >= t0 && CoversSpot(r)) {
        out.latencyMs.push_back(std::chrono::duration<double, std::milli>(r.at - t0).count());
        break;
      }
    }
  }

  // Frame rate: changes drawn without pause.
  const auto start = Clock::now();
  const size_t before = image.Records().size();
  end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    colour = (colour * 2654435761u + 0x10305) & 0xFFFFFF;
    paint.Square(colour);
  }
  std::set<uint32_t> frames;
  const std::vector<beamora::sim::ImageRecordSeen> records = image.Records();
  for (size_t i = before; i < records.size(); ++i) {
    if (records[i].painted && records[i].at <= end) frames.insert(records[i].time_stamp);
  }
  out.fps = double(frames.size()) / std::chrono::duration<double>(end - start).count();
  client.StopPlayImage();
  client.Logout();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using beamora::bench::IntOption;
  const int rounds = IntOption(argc, argv, "--rounds", 5);
  const int cpus = IntOption(argc, argv, "--cpus", 3);
  const double seconds = beamora::bench::DoubleOption(argc, argv, "--seconds", 2, 0.5);
  const std::string only = beamora::bench::TextOption(argc, argv, "--coding", "");  // or every
  if (!beamora::bench::LoopbackPortFree(3268)) {
    std::fprintf(stderr, "projection_bench: 127.0.0.1:3268 is taken; the login needs it\n");
    return 1;
  }
  // In a network namespace of its own, for a free 127.0.0.1:3268.
  beamora::test::XvfbServer xvfb(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
                                 beamora::test::kNoSocketFile);
  int w = 0, h = 0;
  std::string why;
  if (!xvfb.ok() || !beamora::test::PaintRootPicture(&w, &h, &why)) {
    std::fprintf(stderr, "projection_bench: no private Xvfb: %s%s\n", xvfb.error().c_str(),
                 why.c_str());
    return 1;
  }
  const int receiverCpu = beamora::bench::AllowedCpuAfter(cpus);
  const std::string pinned = beamora::bench::PinToCpus(cpus);
  CodecLibraryHandles::LoadAll();
  SetCaptureSourceFactory([] { return MakeX11CaptureSource(); });

  beamora::sim::ImageChannelOptions io;
  io.handshake = true;
  io.frame_width = kWidth;
  io.frame_height = kHeight;
  beamora::sim::ImageChannel image(io);
  if (StartOnCpu(receiverCpu, [&] { return image.Start(); }) != 0) return 1;
  beamora::sim::CommandReceiverOptions co;
  co.ports = {3268};
  co.record.image_port = image.Port();
  co.caps.width = co.caps.image_width = kWidth;
  co.caps.height = co.caps.image_height = kHeight;
  co.caps.flags1 = 0x08;
  co.caps.codings = {2, 4, 7};
  beamora::sim::CommandReceiver command(co);
  if (StartOnCpu(receiverCpu, [&] { return command.Start(); }) != 0) return 1;

  const std::vector<uint8_t> screen = beamora::test::DesktopPicture(kWidth, kHeight);
  // The 4:2:0 conversion + libx264, on the screen picture with the square changing.
  beamora::bench::BareH264 h264(kWidth, kHeight, 85,
                                beamora::bench::BareH264::Input::kBgrxThroughLoop);
  if (!h264.ok()) return 1;
  const std::vector<std::vector<uint8_t>> changing = ChangingPictures(screen, 8);
  Painter paint;
  if (!paint.ok()) return 1;

  struct Coding {
    const char* name;
    int coding;
    std::function<void(int)> bare;  // null: no like-for-like reference
    std::vector<double> fps, bareFps, ratio, p50, p99;
  } codings[] = {
      {"raw+LZO", 2, nullptr, {}, {}, {}, {}, {}},
      {"JPEG q85", 4, nullptr, {}, {}, {}, {}, {}},
      {"H.264",
       7,
       [&](int i) { h264.Encode(changing[size_t(i) % changing.size()].data()); },
       {},
       {},
       {},
       {},
       {}},
  };
  const std::string receiverOn =
      receiverCpu < 0 ? "the same CPUs" : "CPU " + std::to_string(receiverCpu);
  std::printf(
      "projection_bench: %dx%d Xvfb screen -> client -> receiver-sim, %s, receiver on %s, %d "
      "rounds\n",
      kWidth, kHeight, pinned.c_str(), receiverOn.c_str(), rounds);
  for (int r = 0; r < rounds; ++r) {
    for (Coding& c : codings) {
      if (!only.empty() && only != c.name) continue;
      Projection p;
      double ref = 0;
      const auto project = [&] { p = Project(c.coding, seconds, image.Port(), image, paint); };
      if (c.bare) {
        beamora::bench::RunInRoundOrder(
            r, project, [&] { ref = beamora::bench::BareFps(c.bare, seconds / 2); });
        c.bareFps.push_back(ref);
        c.ratio.push_back(ref > 0 ? p.fps / ref : 0);
      } else {
        project();
      }
      c.fps.push_back(p.fps);
      c.p50.push_back(beamora::bench::Percentile(p.latencyMs, 50));
      c.p99.push_back(beamora::bench::Percentile(p.latencyMs, 99));
    }
  }
  std::printf("%-9s %20s %22s %20s %20s %20s\n", "coding", "end-to-end fps", "conversion+x264 fps",
              "fps ratio", "latency p50 ms", "latency p99 ms");
  bool met = true;
  for (const Coding& c : codings) {
    if (c.fps.empty()) continue;
    using beamora::bench::Summarise;
    const auto f = Summarise(c.fps), p50 = Summarise(c.p50), p99 = Summarise(c.p99);
    char bare[64] = "-", ratio[64] = "-";
    if (!c.ratio.empty()) {
      const auto b = Summarise(c.bareFps), q = Summarise(c.ratio);
      std::snprintf(bare, sizeof bare, "%6.1f [%5.1f-%5.1f]", b.median, b.min, b.max);
      std::snprintf(ratio, sizeof ratio, "%5.2fx [%.2f-%.2f]", q.median, q.min, q.max);
      met = met && q.median >= 0.9;
    }
    std::printf("%-9s %6.1f [%5.1f-%5.1f] %22s %20s %6.1f [%5.1f-%5.1f] %6.1f [%5.1f-%5.1f]\n",
                c.name, f.median, f.min, f.max, bare, ratio, p50.median, p50.min, p50.max,
                p99.median, p99.min, p99.max);
  }
  command.Stop();
  image.Stop();
  SetCaptureSourceFactory(nullptr);
  std::printf(
      "goal (H.264 end to end >= 0.90x of the 4:2:0 conversion + x264 on the same changing "
      "picture; raw and JPEG: figures only): %s\n",
      met ? "met" : "NOT met");
  return met ? 0 : 1;
}
