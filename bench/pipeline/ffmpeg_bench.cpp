// Screen projection against what a user would script instead: ffmpeg's x11grab with libx264
// (ultrafast, zerolatency, 2 sliced threads) in MPEG-TS, or mjpeg (-q:v 3) as the bare picture
// stream (in MPEG-TS its muxer gathers the pictures' bytes into PES packets of its own size and
// holds them back), over TCP on loopback, beside our sender pipeline (the client facade in a
// process of its own, ffmpeg_bench_sender beside this program, logged in to receiver-sim, as the
// play button does), both capturing the same animated private Xvfb screen.
//
// The screen (--scene): the desktop picture with a 256 x 256 square moving across it in a new
// colour every picture (square), or the whole desktop scrolling up by 6 rows every picture
// (scroll: every pixel changes, as when a page scrolls), or that scrolling drawn as fast as the X
// server takes it (busy: the server never idles, and each grab waits behind the painter's
// requests); on top a time code: 16 blocks of 24 x 24 pixels at the top left, white for a 1 bit,
// black for a 0, numbering the pictures. A painter (a thread on a CPU of its own, with the X
// server) draws a picture at a fixed rate and keeps when each one was on the screen (after
// XSync).
//  - ours: receiver-sim decodes every record and reads the time code from its frame buffer;
//  - ffmpeg: a listener takes the stream, splits it into frames (an H.264 access unit per PES
//    packet; a JPEG picture ends at its end marker), decodes each with libavcodec and reads the
//    time code from the picture's luma.
// Latency: from a picture's time code on the screen to the reading of the bytes that completed
// the frame that carries it (receiver-sim's record, the listener's stream), so the receiving
// side's decoding is not in it for either. Both receiving sides run on a CPU of their own, and
// both the same way: a reading thread takes each frame (record) as it comes and stamps it, and a
// decoding thread on the same CPU decodes behind it, at most 8 frames behind (then the reading
// waits), so a slow frame to decode (a key frame) does not delay the reading of those after it.
// Each run of ours starts once receiver-sim has shown every record of the run before (ffmpeg's
// listener goes with its run), so that no run's first frames wait behind another's.
//
// Per resolution and coding, each side in a process of its own pinned to the same CPUs (the
// first --cpus the benchmark may use), rounds interleaved with the order turning, the median of
// the rounds with their spread:
//  - max fps: new pictures received per second (distinct time codes) with the painter at
//    --paint-hz, which bounds it, and no cap on either side;
//  - latency p50 / p99 at that full rate;
//  - CPU ms per frame at 30 fps (painter and both sides at 30), from the process's user and
//    system time;
//  - peak RSS at 30 fps (VmHWM), each side started fresh for it;
//  - latency p50 / p99 at 30 fps;
//  - cores used while the screen is still (the painter stopped after its last picture), both
//    sides capped at 30 fps: the process's CPU time over the wall time, once its first frames
//    are through;
//  - ours only: the size after a stop (VmRSS), twice presenting for --seconds at 30 fps and
//    stopping, against the size of the same process logged in and at rest before; goal: within
//    5 MiB after either stop.
// The busy scene measures the full rate alone: max fps, the latency and the peak RSS there.
// Peak RSS is VmHWM, which holds the shared memory either side maps for its grabs as far as it
// touched it (the X server maps the same pages: each side is charged them whole).
// Each figure ends with a verdict (ahead from 5 % better than ffmpeg on, met from level, behind
// for any ratio on ffmpeg's side of 1.0; peak RSS: met at most 0.8x ffmpeg's, else behind), the
// last line sums them up; the exit status is 1 when a figure is behind.
// Needs ffmpeg (scripts/setup bench ffmpeg) and 127.0.0.1:3268 for the login.
//
// Options: --rounds N (3), --seconds S per measurement (4), --cpus N (2), --paint-hz N (240),
// --scene square|scroll|busy (square), --sizes all|WxH[,WxH...] (square 1920x1080, scroll
// 1920x1080,3840x2160, busy 3840x2160; all: 1280x720 to 3840x2160),
// --coding h264|jpeg|both (both), --mjpeg-threads N (ffmpeg's -threads for mjpeg; default its
// own choice, frame threads over the CPUs it may use), --after-stop yes|no|only (yes: the size
// after a stop before the rounds; only: that figure alone), --figures all|full (full: max fps
// and the latency at full rate alone, without the size after a stop: a third of a round's
// time, for trying a change; capped: the 30 fps figures alone, CPU ms per frame, peak RSS and
// the latency, without the still screen and the size after a stop).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "CommandReceiver.h"
#include "ImageChannel.h"
#include "Options.h"
#include "PinCpus.h"
#include "ProcessStats.h"
#include "RootPicture.h"
#include "Rounds.h"
#include "Spread.h"
#include "TestEnv.h"
#include "XvfbServer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using beamora::bench::PeakRssMiB;
using beamora::bench::ProcessCpuSeconds;
using beamora::bench::Spread;
using beamora::bench::StartOnCpu;
using beamora::bench::Summarise;

constexpr uint16_t kCommandPort = 3268;
constexpr int kBits = 16, kBlock = 24, kMarkX = 8, kMarkY = 8, kSquare = 256;
constexpr double kAhead = 0.05;  // a ratio 5 % or more on our side of 1 is ahead
// Peak RSS has a goal of its own: a user who presents instead of scripting ffmpeg should find the
// sender clearly lighter at every size, not level.
constexpr double kPeakRssGoal = 0.8;
// How far above its size at rest our side may stay after a presentation stopped.
constexpr double kAfterStopMiB = 5;

// ----- the time code -----

// Whether the block of bit i reads as white, given a luma at its centre.
uint32_t MarkFromLuma(const std::function<int(int x, int y)>& luma) {
  uint32_t code = 0;
  for (int i = 0; i < kBits; ++i) {
    const int x = kMarkX + i * kBlock + kBlock / 2, y = kMarkY + kBlock / 2;
    if (luma(x, y) >= 128) code |= 1u << i;
  }
  return code;
}

// When each time code was last on the screen.
class PaintTimes {
 public:
  void Set(uint32_t code, Clock::time_point t) {
    std::lock_guard<std::mutex> hold(lock_);
    times_[code & 0xFFFF] = t;
  }
  std::optional<Clock::time_point> Get(uint32_t code) const {
    std::lock_guard<std::mutex> hold(lock_);
    const Clock::time_point t = times_[code & 0xFFFF];
    if (t == Clock::time_point{}) return std::nullopt;
    return t;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Clock::time_point> times_ = std::vector<Clock::time_point>(0x10000);
};

// Pins the calling thread to one CPU (nothing when cpu < 0).
void PinThread(int cpu) {
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
}

// What the painter draws: the square (a 256 x 256 square moving across the still desktop), the
// whole screen scrolling (the desktop moved up by a few rows every picture, as a page scrolls),
// or the same scrolling as fast as the X server takes it (busy: the server has no idle moment, and
// every grab waits its turn behind the painter's requests).
enum class Scene { kSquare, kScroll, kBusy };

// Rows the scrolling desktop moves up per picture: not a multiple of 8 or 16, so no coder finds
// its blocks where they were.
constexpr int kScrollRows = 6;

// Draws the animation on the root window at a fixed rate (or, busy, at the X server's), on its
// own thread and CPU.
class Painter {
 public:
  Painter(const std::string& display, int width, int height, int cpu, PaintTimes* times,
          Scene scene)
      : display_(display),
        width_(width),
        height_(height),
        cpu_(cpu),
        times_(times),
        scene_(scene) {}
  ~Painter() { Stop(); }

  // hz 0: one picture after the other, each as soon as the server has drawn the one before.
  void Start(int hz) {
    Stop();
    stop_ = false;
    thread_ = std::thread([this, hz] { Run(hz); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Pictures drawn so far.
  uint32_t Painted() const { return counter_.load(); }

 private:
  void Run(int hz) {
    PinThread(cpu_);
    Display* dpy = XOpenDisplay(display_.c_str());
    if (dpy == nullptr) return;
    const Window root = DefaultRootWindow(dpy);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    // Scrolling: the desktop twice, one above the other, so every offset is one copy.
    Pixmap pages = 0;
    if (scene_ != Scene::kSquare) {
      pages = XCreatePixmap(dpy, root, unsigned(width_), unsigned(2 * height_),
                            unsigned(DefaultDepth(dpy, DefaultScreen(dpy))));
      XClearWindow(dpy, root);  // the desktop as the background shows it
      XCopyArea(dpy, root, pages, gc, 0, 0, unsigned(width_), unsigned(height_), 0, 0);
      XCopyArea(dpy, root, pages, gc, 0, 0, unsigned(width_), unsigned(height_), 0, height_);
    }
    const auto period = std::chrono::duration<double>(1.0 / std::max(hz, 1));
    auto next = Clock::now();
    uint32_t colour = 0x204060;
    while (!stop_) {
      const uint32_t code = counter_++ & 0xFFFF;
      if (pages != 0) {
        // The time code goes into the rows that land under it, and the screen changes in one
        // request: a grab sees the picture before or after, never a mix of two time codes.
        const int offset = int((uint64_t(code) * kScrollRows) % uint64_t(height_));
        TimeCode(dpy, pages, gc, code, offset);
        XCopyArea(dpy, pages, root, gc, 0, offset, unsigned(width_), unsigned(height_), 0, 0);
      } else {
        colour = (colour * 2654435761u + 0x10305) & 0xFFFFFF;
        const int travel = std::max(1, width_ - kSquare);
        const int x = static_cast<int>((code * 7) % static_cast<uint32_t>(travel));
        const int y = height_ / 3 + static_cast<int>((code * 3) % 200);
        XSetForeground(dpy, gc, colour);
        XFillRectangle(dpy, root, gc, x, y, kSquare, kSquare);
      }
      if (pages == 0) TimeCode(dpy, root, gc, code, 0);
      XSync(dpy, False);
      times_->Set(code, Clock::now());
      if (hz <= 0) continue;
      next += std::chrono::duration_cast<Clock::duration>(period);
      const auto now = Clock::now();
      if (next > now)
        std::this_thread::sleep_until(next);
      else
        next = now;  // behind: no burst to catch up
    }
    if (pages != 0) XFreePixmap(dpy, pages);
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
  }

  // The time code's blocks on d, top rows from y.
  static void TimeCode(Display* dpy, Drawable d, GC gc, uint32_t code, int y) {
    for (int i = 0; i < kBits; ++i) {
      XSetForeground(dpy, gc, (code >> i) & 1 ? 0xFFFFFF : 0x000000);
      XFillRectangle(dpy, d, gc, kMarkX + i * kBlock, y + kMarkY, kBlock, kBlock);
    }
  }

  std::string display_;
  int width_, height_, cpu_;
  PaintTimes* times_;
  Scene scene_;
  std::atomic<bool> stop_{true};
  std::atomic<uint32_t> counter_{1};
  std::thread thread_;
};

// ----- what a receiving side saw -----

struct FrameSeen {
  uint32_t mark = 0;
  bool marked = false;  // the frame carried the whole time code
  Clock::time_point received;
};

// ffmpeg's side over TCP: MPEG-TS split into its PES packets (H.264) or the bare picture stream
// (JPEG), each frame stamped as read, then decoded and its time code read behind the reading.
class TsListener {
 public:
  TsListener(AVCodecID codec, int cpu) : codec_id_(codec), cpu_(cpu) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd_, 1) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~TsListener() {
    stop_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }
  std::vector<FrameSeen> Frames() const {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
  }

 private:
  void Run() {
    PinThread(cpu_);
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      conn_ = c;
    }
    // The frames read and not yet decoded, at most kMaxQueued (as receiver-sim's records): the
    // reading stamps each frame as its last bytes come and the decoding runs behind it, on a
    // thread of its own on the same CPU.
    constexpr size_t kMaxQueued = 8;
    struct Queued {
      std::vector<uint8_t> bytes;
      Clock::time_point received;
    };
    std::mutex queue_lock;
    std::condition_variable queue_changed;
    std::deque<Queued> queue;
    bool reading_done = false;
    std::thread decoder([&] {
      const AVCodec* codec = avcodec_find_decoder(codec_id_);
      AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
      if (ctx != nullptr) {
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(ctx, codec, nullptr) != 0) avcodec_free_context(&ctx);
      }
      AVPacket* packet = av_packet_alloc();
      AVFrame* frame = av_frame_alloc();
      for (;;) {
        Queued q;
        {
          std::unique_lock<std::mutex> hold(queue_lock);
          queue_changed.wait(hold, [&] { return reading_done || !queue.empty(); });
          if (queue.empty()) break;
          q = std::move(queue.front());
          queue.pop_front();
        }
        queue_changed.notify_all();
        if (ctx == nullptr || av_new_packet(packet, static_cast<int>(q.bytes.size())) != 0)
          continue;
        std::memcpy(packet->data, q.bytes.data(), q.bytes.size());
        if (avcodec_send_packet(ctx, packet) == 0) {
          while (avcodec_receive_frame(ctx, frame) == 0) {
            FrameSeen seen;
            seen.received = q.received;
            const uint8_t* y = frame->data[0];
            const int stride = frame->linesize[0];
            seen.marked = frame->width > kMarkX + kBits * kBlock && frame->height > kMarkY + kBlock;
            if (seen.marked)
              seen.mark = MarkFromLuma([&](int x, int yy) { return y[yy * stride + x]; });
            std::lock_guard<std::mutex> hold(lock_);
            frames_.push_back(seen);
          }
        }
        av_packet_unref(packet);
      }
      av_frame_free(&frame);
      av_packet_free(&packet);
      avcodec_free_context(&ctx);
    });
    // es: the elementary stream of the frame being received, without the PES headers.
    std::vector<uint8_t> buffer(1 << 16), carry, es;
    Clock::time_point lastPacket{};
    const bool jpeg = codec_id_ == AV_CODEC_ID_MJPEG;
    size_t scanned = 0;  // JPEG: where the search for the end marker goes on
    const auto decode = [&](size_t size, Clock::time_point received) {
      if (size == 0) return;
      std::unique_lock<std::mutex> hold(queue_lock);
      queue_changed.wait(hold, [&] { return queue.size() < kMaxQueued; });
      queue.push_back(Queued{std::vector<uint8_t>(es.begin(), es.begin() + long(size)), received});
      hold.unlock();
      queue_changed.notify_all();
    };
    while (!stop_) {
      const ssize_t n = recv(c, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      const Clock::time_point now = Clock::now();
      if (jpeg) {
        // JPEG comes as the bare stream of pictures, each ending at its marker.
        es.insert(es.end(), buffer.begin(), buffer.begin() + n);
        for (size_t i = scanned ? scanned - 1 : 0; i + 1 < es.size(); ++i) {
          if (es[i] == 0xFF && es[i + 1] == 0xD9) {
            decode(i + 2, now);
            es.erase(es.begin(), es.begin() + static_cast<long>(i + 2));
            i = static_cast<size_t>(-1);  // the next picture, from its start
          }
        }
        scanned = es.size();
        continue;
      }
      carry.insert(carry.end(), buffer.begin(), buffer.begin() + n);
      size_t at = 0;
      while (carry.size() - at >= 188) {
        const uint8_t* p = carry.data() + at;
        if (p[0] != 0x47) {  // lost sync: look for the next sync byte
          ++at;
          continue;
        }
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        const bool start = (p[1] & 0x40) != 0;
        const int adaptation = (p[3] >> 4) & 3;
        size_t payload = 4;
        if (adaptation == 2 || adaptation == 3) payload += 1 + p[4];
        at += 188;
        if (pid != 0x100 || !(adaptation == 1 || adaptation == 3) || payload >= 188) continue;
        if (start) {
          // A PES header: 00 00 01, stream id, length, two flag bytes, the header's length.
          const uint8_t* h = p + payload;
          if (payload + 9 > 188 || h[0] != 0 || h[1] != 0 || h[2] != 1) continue;
          // One access unit per PES: a new one ends the frame before it.
          decode(es.size(), lastPacket);
          es.clear();
          payload += 9 + h[8];
          if (payload >= 188) continue;
        }
        es.insert(es.end(), p + payload, p + 188);
        lastPacket = now;
      }
      carry.erase(carry.begin(), carry.begin() + static_cast<long>(at));
    }
    if (!jpeg) decode(es.size(), lastPacket);
    {
      std::lock_guard<std::mutex> hold(queue_lock);
      reading_done = true;
    }
    queue_changed.notify_all();
    decoder.join();
    close(c);
  }

  AVCodecID codec_id_;
  int cpu_;
  int fd_ = -1, conn_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<FrameSeen> frames_;
  std::thread thread_;
};

// Our side: the records receiver-sim painted, one per frame (the last one of a frame's time
// stamp), marked when the record covered the whole time code.
std::vector<FrameSeen> OurFrames(const beamora::sim::ImageChannel& image, size_t from) {
  std::vector<FrameSeen> out;
  const std::vector<beamora::sim::ImageRecordSeen> records = image.Records();
  for (size_t i = from; i < records.size(); ++i) {
    const auto& r = records[i];
    if (!r.painted) continue;
    const bool covers = r.left <= kMarkX && r.top <= kMarkY &&
                        r.right >= kMarkX + kBits * kBlock - 1 && r.bottom >= kMarkY + kBlock - 1;
    if (!out.empty() && i > from && records[i - 1].time_stamp == r.time_stamp) {
      // Another record of the same frame: the frame ends with the later one.
      out.back().received = r.received;
      if (covers) out.back().marked = true, out.back().mark = r.mark;
      continue;
    }
    out.push_back(FrameSeen{r.mark, covers, r.received});
  }
  return out;
}

// ----- a side's process -----

struct Run {
  double fps = 0, cpuMsPerFrame = 0, rssMiB = 0;
  double paintedFps = 0;  // the painter's rate meanwhile
  std::vector<double> latencyMs;
  int unreadable = 0;
  bool ok = false;
};

// Frames received inside [t0, t1): how many, the rate of new pictures (distinct time codes: a
// picture captured twice, or captured half painted, counts once), latencies of the readable time
// codes.
void Judge(const std::vector<FrameSeen>& frames, Clock::time_point t0, Clock::time_point t1,
           const PaintTimes& times, Run* run, int* count) {
  *count = 0;
  std::set<uint32_t> pictures;
  for (const FrameSeen& f : frames) {
    if (f.received < t0 || f.received >= t1) continue;
    ++*count;
    if (!f.marked) continue;
    const std::optional<Clock::time_point> painted = times.Get(f.mark);
    const double ms =
        painted ? std::chrono::duration<double, std::milli>(f.received - *painted).count() : -1;
    if (ms < 0 || ms > 5000) {
      ++run->unreadable;
      continue;
    }
    pictures.insert(f.mark);
    run->latencyMs.push_back(ms);
  }
  run->fps = static_cast<double>(pictures.size()) / std::chrono::duration<double>(t1 - t0).count();
}

struct Setup {
  std::string display;
  int width = 0, height = 0;
  std::vector<int> senderCpus;
  int painterCpu = -1, receiverCpu = -1;
  double seconds = 4;
  int mjpegThreads = 0;  // 0: ffmpeg's own choice
  beamora::sim::ImageChannel* image = nullptr;
  PaintTimes* times = nullptr;
  Painter* painter = nullptr;
};

// Our side's program, beside this one.
std::string OurSenderProgram() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + "ffmpeg_bench_sender";
}

// Starts argv with the sender CPUs as its affinity (it and its threads stay on them).
std::unique_ptr<beamora::test::ChildProgram> StartPinned(const std::vector<std::string>& argv,
                                                         const std::vector<int>& cpus) {
  cpu_set_t own, set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  pthread_getaffinity_np(pthread_self(), sizeof own, &own);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  auto child = std::make_unique<beamora::test::ChildProgram>(argv);
  pthread_setaffinity_np(pthread_self(), sizeof own, &own);
  return child;
}

// ffmpeg's command line: x11grab of the screen at rate, coded as H.264 or JPEG, to the listener
// on port.
std::vector<std::string> FfmpegArgv(const Setup& s, bool h264, const std::string& rate,
                                    uint16_t port) {
  std::vector<std::string> argv;
  argv = {"ffmpeg",      "-nostdin",    "-loglevel",
          "error",       "-f",          "x11grab",
          "-draw_mouse", "0",           "-framerate",
          rate,          "-video_size", std::to_string(s.width) + "x" + std::to_string(s.height),
          "-i",          s.display};
  if (h264) {
    for (const char* a :
         {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-threads", "2",
          "-x264-params", "sliced-threads=1", "-pix_fmt", "yuv420p"})
      argv.push_back(a);
  } else {
    for (const char* a : {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"}) argv.push_back(a);
    if (s.mjpegThreads > 0) {
      argv.push_back("-threads");
      argv.push_back(std::to_string(s.mjpegThreads));
    }
  }
  // Every captured picture coded once (one of two with the same time stamp dropped): no
  // copies to fill a constant rate, which at a capture rate above the coder's would queue
  // pictures without end.
  for (const char* a : {"-fps_mode", "vfr"}) argv.push_back(a);
  // H.264 in MPEG-TS. JPEG as the bare picture stream: the TS muxer gathers a data stream's
  // bytes into PES packets of its own size, which would hold pictures back for its sake.
  for (const char* a : {"-f", h264 ? "mpegts" : "mjpeg", "-flush_packets", "1"}) argv.push_back(a);
  if (h264)
    for (const char* a : {"-muxdelay", "0"}) argv.push_back(a);
  // Without TCP_NODELAY a frame's last segment could wait for the listener's delayed
  // acknowledgement: a user after low latency sets it.
  argv.push_back("tcp://127.0.0.1:" + std::to_string(port) + "?tcp_nodelay=1");
  return argv;
}

// Before each run of ours: what a run of ours before it left in receiver-sim (at full rate our
// sender can be many pictures ahead of its one decoding thread, in its queue and its socket) is
// read and decoded first, or this run's first records would wait behind it. ffmpeg's listener
// goes with its run.
void AwaitReceiverIdle(const Setup& s) {
  if (!s.image->WaitIdle(std::chrono::milliseconds(20000)))
    std::fprintf(stderr, "ffmpeg_bench: receiver-sim still busy with an earlier run\n");
}

// One measurement of one side: painter at hz, the side's process started fresh, a warm-up, then
// seconds of frames.
Run Measure(const Setup& s, bool ours, bool h264, int hz, bool capped) {
  Run run;
  if (ours) AwaitReceiverIdle(s);
  s.painter->Start(hz);
  std::unique_ptr<TsListener> listener;
  std::vector<std::string> argv;
  const std::string rate = std::to_string(capped ? 30 : 1000);
  if (ours) {
    argv = {OurSenderProgram(), h264 ? "7" : "4", rate};
  } else {
    listener =
        std::make_unique<TsListener>(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG, s.receiverCpu);
    argv = FfmpegArgv(s, h264, rate, listener->port());
  }
  const size_t before = s.image->Records().size();
  auto child = StartPinned(argv, s.senderCpus);
  const auto frames = [&] { return ours ? OurFrames(*s.image, before) : listener->Frames(); };
  const auto deadline = Clock::now() + 20s;
  while (frames().size() < 3 && Clock::now() < deadline && child->started())
    std::this_thread::sleep_for(20ms);
  if (frames().size() < 3) {
    std::fprintf(stderr, "ffmpeg_bench: %s %s sent no frames\n", ours ? "ours" : "ffmpeg",
                 h264 ? "H.264" : "JPEG");
    s.painter->Stop();
    return run;
  }
  std::this_thread::sleep_for(500ms);
  const double cpu0 = ProcessCpuSeconds(child->pid());
  const auto t0 = Clock::now();
  const uint32_t painted0 = s.painter->Painted();
  std::this_thread::sleep_for(std::chrono::duration<double>(s.seconds));
  const auto t1 = Clock::now();
  const double cpu1 = ProcessCpuSeconds(child->pid());
  run.paintedFps =
      (s.painter->Painted() - painted0) / std::chrono::duration<double>(t1 - t0).count();
  run.rssMiB = PeakRssMiB(child->pid());
  // The frames painted by t1 arrive a little later.
  std::this_thread::sleep_for(300ms);
  int count = 0;
  Judge(frames(), t0, t1, *s.times, &run, &count);
  run.cpuMsPerFrame = count > 0 ? 1000.0 * (cpu1 - cpu0) / count : 0;
  // A side that ended early (its peak is gone with it) gives no figures.
  run.ok = count > 0 && run.rssMiB > 0;
  if (!run.ok)
    std::fprintf(stderr, "ffmpeg_bench: %s %s ended early\n", ours ? "ours" : "ffmpeg",
                 h264 ? "H.264" : "JPEG");
  child.reset();
  listener.reset();
  s.painter->Stop();
  return run;
}

// Cores one side uses on a still screen at the 30 fps cap: the painter has drawn its last
// picture, the side is started fresh, and once its first frames are through (a second more for
// a coder that settles) its CPU time is taken over s.seconds. NaN when it sent nothing.
double StillCores(const Setup& s, bool ours, bool h264) {
  if (ours) AwaitReceiverIdle(s);
  std::unique_ptr<TsListener> listener;
  std::vector<std::string> argv;
  if (ours) {
    argv = {OurSenderProgram(), h264 ? "7" : "4", "30"};
  } else {
    listener =
        std::make_unique<TsListener>(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG, s.receiverCpu);
    argv = FfmpegArgv(s, h264, "30", listener->port());
  }
  const size_t before = s.image->Records().size();
  auto child = StartPinned(argv, s.senderCpus);
  const auto frames = [&] {
    return ours ? s.image->Records().size() - before : listener->Frames().size();
  };
  const auto deadline = Clock::now() + 20s;
  while (frames() < 1 && Clock::now() < deadline && child->started())
    std::this_thread::sleep_for(20ms);
  if (frames() < 1) {
    std::fprintf(stderr, "ffmpeg_bench: %s %s sent nothing on a still screen\n",
                 ours ? "ours" : "ffmpeg", h264 ? "H.264" : "JPEG");
    return std::nan("");
  }
  std::this_thread::sleep_for(1s);
  const double cpu0 = ProcessCpuSeconds(child->pid());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(s.seconds));
  const double cpu1 = ProcessCpuSeconds(child->pid());
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const bool running = child->started() && PeakRssMiB(child->pid()) > 0;
  child.reset();
  listener.reset();
  return running ? (cpu1 - cpu0) / wall : std::nan("");
}

// Our side's size at rest after its login and after each of two presentations of a few
// seconds at 30 fps, MiB; empty when a step failed.
std::vector<double> MeasureStops(const Setup& s, bool h264) {
  AwaitReceiverIdle(s);
  auto child = StartPinned({OurSenderProgram(), "--stops", h264 ? "7" : "4"}, s.senderCpus);
  std::vector<double> sizes;
  const std::optional<std::string> resting = child->WaitLine("resting ", 20s);
  if (!resting) return {};
  sizes.push_back(std::atof(resting->c_str()));
  s.painter->Start(30);
  for (int i = 0; i < 2; ++i) {
    const size_t before = s.image->Records().size();
    kill(child->pid(), SIGUSR1);
    if (!child->WaitLine("presenting", 20s)) break;
    std::this_thread::sleep_for(std::chrono::duration<double>(s.seconds));
    const bool sent = s.image->Records().size() > before + 10;
    kill(child->pid(), SIGUSR1);
    const std::optional<std::string> stopped = child->WaitLine("stopped ", 20s);
    if (!stopped || !sent) break;
    sizes.push_back(std::atof(stopped->c_str()));
  }
  s.painter->Stop();
  if (sizes.size() != 3) {
    std::fprintf(stderr, "ffmpeg_bench: ours %s did not present and stop twice\n",
                 h264 ? "H.264" : "JPEG");
    return {};
  }
  return sizes;
}

// ----- figures -----

struct Figure {
  const char* name;
  bool higherIsBetter;
  std::vector<double> ours, theirs, ratio;
  int digits = 1;  // printed after the point: cores on a still screen are hundredths
  // A goal of its own: the ratio at most this (0: at or ahead of ffmpeg).
  double atMost = 0;
};

// Ours over ffmpeg's. A still screen may cost a side no CPU tick at all: nothing against
// nothing is level, something against nothing infinitely more.
double Ratio(double ours, double theirs) {
  if (theirs > 0) return ours / theirs;
  return ours > 0 ? std::numeric_limits<double>::infinity() : 1.0;
}

// Any ratio on ffmpeg's side of 1.0 is behind, however close: a figure is met at 1.0 and ahead
// from 5 % better on.
std::string Verdict(double ratio, bool higherIsBetter, double atMost) {
  if (atMost > 0) return ratio <= atMost ? "met" : "behind";
  const double inverse = ratio > 0 ? 1.0 / ratio : std::numeric_limits<double>::infinity();
  const double better = higherIsBetter ? ratio : inverse;
  if (better >= 1.0 + kAhead) return "ahead";
  if (better >= 1.0) return "met";
  return "behind";
}

std::vector<std::pair<int, int>> Sizes(const std::string& text) {
  std::vector<std::pair<int, int>> out;
  if (text == "all") return {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    int w = 0, h = 0;
    if (std::sscanf(item.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0) out.push_back({w, h});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using beamora::bench::IntOption;
  const int rounds = IntOption(argc, argv, "--rounds", 3);
  const int cpus = IntOption(argc, argv, "--cpus", 2);
  const int paintHz = IntOption(argc, argv, "--paint-hz", 240, 30);
  const double seconds = beamora::bench::DoubleOption(argc, argv, "--seconds", 4, 1);
  const std::string sceneText = beamora::bench::TextOption(argc, argv, "--scene", "square");
  const Scene scene = sceneText == "scroll" ? Scene::kScroll
                      : sceneText == "busy" ? Scene::kBusy
                                            : Scene::kSquare;
  if (scene == Scene::kSquare && sceneText != "square") {
    std::fprintf(stderr, "ffmpeg_bench: --scene takes square, scroll or busy\n");
    return 2;
  }
  const std::string sizesText =
      beamora::bench::TextOption(argc, argv, "--sizes",
                                 scene == Scene::kScroll ? "1920x1080,3840x2160"
                                 : scene == Scene::kBusy ? "3840x2160"
                                                         : "1920x1080");
  const std::string coding = beamora::bench::TextOption(argc, argv, "--coding", "both");
  const std::string afterStop = beamora::bench::TextOption(argc, argv, "--after-stop", "yes");
  const std::string figuresText = beamora::bench::TextOption(argc, argv, "--figures", "all");
  // A busy server is a full-rate scene: its figures are those of the full rate.
  const bool fullOnly = figuresText == "full" || scene == Scene::kBusy;
  const bool cappedOnly = figuresText == "capped";
  int status = -1;
  beamora::test::RunProgram({"ffmpeg", "-hide_banner", "-version"}, &status);
  if (status != 0) {
    std::fprintf(stderr, "ffmpeg_bench: no ffmpeg; install it with: scripts/setup bench ffmpeg\n");
    return 2;
  }
  if (!beamora::bench::LoopbackPortFree(kCommandPort)) {
    std::fprintf(stderr, "ffmpeg_bench: 127.0.0.1:3268 is taken; the login needs it\n");
    return 2;
  }
  const std::vector<std::pair<int, int>> sizes = Sizes(sizesText);
  if (sizes.empty()) {
    std::fprintf(stderr, "ffmpeg_bench: --sizes takes all or WxH[,WxH...]\n");
    return 2;
  }
  // The sides on the first cpus CPUs; the painter with the X server, and the receiving sides,
  // each on a CPU of its own after them.
  Setup base;
  for (int i = 0; i < cpus; ++i) {
    const int c = beamora::bench::AllowedCpuAfter(i);
    if (c >= 0) base.senderCpus.push_back(c);
  }
  base.painterCpu = beamora::bench::AllowedCpuAfter(cpus);
  base.receiverCpu = beamora::bench::AllowedCpuAfter(cpus + 1);
  base.seconds = seconds;
  base.mjpegThreads = IntOption(argc, argv, "--mjpeg-threads", 0, 0);
  std::string cpuText;
  for (int c : base.senderCpus) cpuText += (cpuText.empty() ? "" : ",") + std::to_string(c);

  bool allMet = true;
  int behind = 0, judged = 0;
  for (const auto& [width, height] : sizes) {
    // In a network namespace of its own, for a free 127.0.0.1:3268.
    beamora::test::XvfbServer xvfb(std::to_string(width) + "x" + std::to_string(height) + "x24",
                                   beamora::test::kNoSocketFile);
    int w = 0, h = 0;
    std::string why;
    if (!xvfb.ok() || !beamora::test::PaintRootPicture(&w, &h, &why)) {
      std::printf("%dx%d: no Xvfb of that size here (%s%s): skipped\n", width, height,
                  xvfb.error().c_str(), why.c_str());
      continue;
    }
    if (base.painterCpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(base.painterCpu, &one);
      sched_setaffinity(xvfb.pid(), sizeof one, &one);
    }
    PaintTimes times;
    beamora::sim::ImageChannelOptions io;
    io.handshake = true;
    io.frame_width = width;
    io.frame_height = height;
    io.mark = [](const beamora::sim::FrameBuffer& f) {
      return MarkFromLuma([&](int x, int y) {
        const uint32_t p = f.Pixel(x, y);
        return static_cast<int>(
            (((p >> 16) & 0xFF) * 77 + ((p >> 8) & 0xFF) * 150 + (p & 0xFF) * 29) >> 8);
      });
    };
    beamora::sim::ImageChannel image(io);
    if (StartOnCpu(base.receiverCpu, [&] { return image.Start(); }) != 0) return 2;
    beamora::sim::CommandReceiverOptions co;
    co.ports = {kCommandPort};
    co.record.image_port = image.Port();
    co.caps.width = co.caps.image_width = width;
    co.caps.height = co.caps.image_height = height;
    co.caps.flags1 = 0x08;
    co.caps.codings = {2, 4, 7};
    beamora::sim::CommandReceiver command(co);
    if (StartOnCpu(base.receiverCpu, [&] { return command.Start(); }) != 0) return 2;
    Painter painter(xvfb.display(), width, height, base.painterCpu, &times, scene);
    Setup s = base;
    s.display = xvfb.display();
    s.width = width;
    s.height = height;
    s.image = &image;
    s.times = &times;
    s.painter = &painter;
    // DISPLAY for our side's process.
    beamora::test::ScopedEnv display("DISPLAY", xvfb.display());

    for (const bool h264 : {true, false}) {
      if (coding == "h264" && !h264) continue;
      if (coding == "jpeg" && h264) continue;
      Figure figures[] = {
          {"max fps", true, {}, {}, {}},
          {"latency p50 at full rate, ms", false, {}, {}, {}},
          {"latency p99 at full rate, ms", false, {}, {}, {}},
          {"CPU ms per frame at 30 fps", false, {}, {}, {}},
          {"peak RSS at 30 fps, MiB", false, {}, {}, {}, 1, kPeakRssGoal},
          {"latency p50 at 30 fps, ms", false, {}, {}, {}},
          {"latency p99 at 30 fps, ms", false, {}, {}, {}},
          {"still screen at 30 fps, cores", false, {}, {}, {}, 3},
          {"peak RSS at full rate, MiB", false, {}, {}, {}, 1, kPeakRssGoal},
      };
      if (afterStop != "no" && !fullOnly && !cappedOnly) {
        // What a stop leaves behind: the size after each of two presentations against the size
        // at rest before them. A presentation's buffers go with it; the second shows whether
        // anything grows from one to the next.
        const std::vector<double> sizes = MeasureStops(s, h264);
        ++judged;
        if (sizes.empty()) {
          ++behind, allMet = false;
          std::printf("ffmpeg_bench: %dx%d %s, ours after a stop: no figures\n", width, height,
                      h264 ? "H.264" : "JPEG");
        } else {
          const double grown = std::max(sizes[1], sizes[2]) - sizes[0];
          const bool met = grown <= kAfterStopMiB;
          if (!met) ++behind, allMet = false;
          std::printf(
              "ffmpeg_bench: %dx%d %s, ours after a stop (presenting %.0f s at 30 fps, twice): "
              "resting %.1f MiB, after the first stop %+.1f, after the second %+.1f: %s (goal: "
              "within %.0f MiB)\n",
              width, height, h264 ? "H.264" : "JPEG", seconds, sizes[0], sizes[1] - sizes[0],
              sizes[2] - sizes[0], met ? "met" : "missed", kAfterStopMiB);
        }
        if (afterStop == "only") continue;
      }
      int unreadable[2] = {0, 0};
      std::vector<double> painted;  // the painter's rate in the full-rate runs
      for (int r = 0; r < rounds; ++r) {
        Run full[2], capped[2];
        double still[2] = {0, 0};
        const auto side = [&](int i) {
          return [&, i] {
            if (!cappedOnly) {
              full[i] = Measure(s, i == 0, h264, scene == Scene::kBusy ? 0 : paintHz, false);
              unreadable[i] += full[i].unreadable;
              if (full[i].ok) painted.push_back(full[i].paintedFps);
            }
            if (fullOnly) return;
            capped[i] = Measure(s, i == 0, h264, 30, true);
            unreadable[i] += capped[i].unreadable;
            if (cappedOnly) return;
            still[i] = StillCores(s, i == 0, h264);  // the painter stopped with the last one
          };
        };
        beamora::bench::RunInRoundOrder(r, side(0), side(1));
        // Figures 0-2 come from the full rate, 3-6 from 30 fps and 7 from the still screen (8,
        // the busy server's peak RSS, from the full rate too); a round counts when every run its
        // figures come from went through.
        const int firstFigure = cappedOnly ? 3 : 0;
        const int endFigure = fullOnly ? 3 : cappedOnly ? 7 : 8;
        if ((firstFigure < 3 && (!full[0].ok || !full[1].ok)) ||
            (endFigure > 3 && (!capped[0].ok || !capped[1].ok)) ||
            (endFigure > 7 && (std::isnan(still[0]) || std::isnan(still[1]))))
          continue;
        const auto value = [&](int f, int i) {
          switch (f) {
            case 0:
              return full[i].fps;
            case 1:
            case 2:
              return beamora::bench::Percentile(full[i].latencyMs, f == 1 ? 50 : 99);
            case 3:
              return capped[i].cpuMsPerFrame;
            case 4:
              return capped[i].rssMiB;
            case 5:
            case 6:
              return beamora::bench::Percentile(capped[i].latencyMs, f == 5 ? 50 : 99);
            case 7:
              return still[i];
            default:
              return full[i].rssMiB;
          }
        };
        const auto take = [&](int f) {
          figures[f].ours.push_back(value(f, 0));
          figures[f].theirs.push_back(value(f, 1));
          figures[f].ratio.push_back(Ratio(value(f, 0), value(f, 1)));
        };
        for (int f = firstFigure; f < endFigure; ++f) take(f);
        if (scene == Scene::kBusy) take(8);
      }
      char rate[64];
      if (scene == Scene::kBusy)
        std::snprintf(rate, sizeof rate, "as fast as the X server draws");
      else
        std::snprintf(rate, sizeof rate, "at %d Hz for the full rate", paintHz);
      std::printf(
          "ffmpeg_bench: %dx%d %s, %s, ours (client facade -> receiver-sim) against ffmpeg "
          "(%s), CPUs %s, painter %s, %d rounds of %.0f s\n",
          width, height, h264 ? "H.264" : "JPEG",
          scene == Scene::kSquare   ? "a moving square"
          : scene == Scene::kScroll ? "the whole screen scrolling"
                                    : "the whole screen scrolling on a busy X server",
          h264 ? "x11grab + libx264 ultrafast zerolatency, 2 sliced threads"
               : "x11grab + mjpeg -q:v 3",
          cpuText.c_str(), rate, rounds, seconds);
      if (std::all_of(std::begin(figures), std::end(figures),
                      [](const Figure& f) { return f.ours.empty(); })) {
        std::printf("  no round completed\n");
        allMet = false;
        continue;
      }
      for (const Figure& f : figures) {
        if (f.ours.empty()) continue;  // not measured (--figures full)
        const Spread o = Summarise(f.ours), t = Summarise(f.theirs), q = Summarise(f.ratio);
        std::string v = Verdict(q.median, f.higherIsBetter, f.atMost);
        ++judged;
        if (v == "behind") ++behind, allMet = false;
        const int digits = f.digits;
        if (f.atMost > 0) {
          char goal[48];
          std::snprintf(goal, sizeof goal, " (goal: at most %.2fx)", f.atMost);
          v += goal;
        }
        std::printf(
            "  %-30s ours %7.*f [%6.*f-%6.*f]  ffmpeg %7.*f [%6.*f-%6.*f]  ratio %.2f "
            "[%.2f-%.2f]: %s\n",
            f.name, digits, o.median, digits, o.min, digits, o.max, digits, t.median, digits, t.min,
            digits, t.max, q.median, q.min, q.max, v.c_str());
      }
      if (!painted.empty())
        std::printf("  the painter drew %.0f pictures a second at full rate (median of the runs)\n",
                    Summarise(painted).median);
      if (unreadable[0] + unreadable[1] > 0)
        std::printf("  time codes not read: ours %d, ffmpeg %d frames\n", unreadable[0],
                    unreadable[1]);
    }
    command.Stop();
    image.Stop();
  }
  std::printf("ffmpeg_bench verdict: %d of %d figures behind ffmpeg (goal: none): %s\n", behind,
              judged, allMet ? "met" : "missed");
  return allMet ? 0 : 1;
}
