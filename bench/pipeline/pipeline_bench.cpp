// Frames per second of the image client's whole pipeline (capture callback -> encode thread ->
// send thread -> loopback socket -> simulated receiver that checks and acknowledges every
// record) for each
// coding, against the bare codec loop of bench/codecs on the same 1920 x 1080 desktop pictures
// in the same run: tjCompress2 (JPEG), the same work as ours for H.264 (each captured 32-bit
// picture converted to 4:2:0 by a bare loop, then libx264 with Motionenc's settings),
// lzo1x_1_compress in blocks of the largest raw block (raw). Rounds interleave the two
// sides; figures are medians with their range. Also: the CPU cost of a frame with one 64 x 64
// change against a full frame, and heap allocations per block on the capture thread and in the
// whole process once the pipeline runs: "enc" the encode and send threads (encode, record,
// send, flow control), "capt" the capture thread (the capture library's own frame work, the pool's
// fan-out and the client's callback), "all" everything, the receiver's reading and acknowledgements
// included; the capture thread's allocations per frame ("capt/frame"), and how often per frame
// the capture callback had to wait for the encode thread to free half of the frame buffer.
// Goals: JPEG >= 0.9x of the bare encoder, H.264 >= 0.9x of the conversion + x264, raw >= 0.9x
// of bare LZO; a 64 x 64 change
// <= 2% of a full frame (the exit status is 1 when one is missed); no allocation per block on
// the sender's side.
//
// The receiver stands for another box: its loop thread gets a CPU of its own, the one after the
// sender's (--receiver-cpu shared keeps it on the sender's CPUs, as a receiver competing with the
// sender for them).
//
// Options: --rounds N (default 5), --cpus N (default 3), --seconds S per pipeline run (1.5),
// --receiver-cpu N|shared (default: the first allowed CPU after the sender's), --coding NAME (one
// coding of the table: "JPEG q85", "H.264" or "raw+LZO").

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BareLoop.h"
#include "CodecLibraryHandles.h"
#include "DesktopPicture.h"
#include "IBClient.h"
#include "ImageChannel.h"
#include "Options.h"
#include "PinCpus.h"
#include "Rounds.h"
#include "Spread.h"
#include "shotrkit/CaptureSource.h"

// ---- allocation counting ------------------------------------------------------------------------

namespace {
std::atomic<uint64_t> g_allocations{0};
thread_local bool t_captureThread = false;
std::atomic<uint64_t> g_captureAllocations{0};
std::atomic<std::thread::id> g_encodeThread{};
std::atomic<std::thread::id> g_sendThread{};
std::atomic<uint64_t> g_encodeAllocations{0};
}  // namespace

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (t_captureThread) g_captureAllocations.fetch_add(1, std::memory_order_relaxed);
  const std::thread::id self = std::this_thread::get_id();
  if (self == g_encodeThread.load(std::memory_order_relaxed) ||
      self == g_sendThread.load(std::memory_order_relaxed))
    g_encodeAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080, kQuality = 85, kPictures = 8;

// The CPU the receiver's loop runs on; -1 shares the sender's.
int g_receiverCpu = -1;

// Starts the receiver's loop thread on g_receiverCpu: a new thread takes its creator's CPUs, so
// the calling thread moves there for the start and back after it.
int StartReceiver(beamora::sim::ImageChannel& receiver) {
  cpu_set_t own;
  CPU_ZERO(&own);
  if (g_receiverCpu < 0 || pthread_getaffinity_np(pthread_self(), sizeof(own), &own) != 0)
    return receiver.Start();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(g_receiverCpu, &one);
  pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
  const int rc = receiver.Start();
  pthread_setaffinity_np(pthread_self(), sizeof(own), &own);
  return rc;
}

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The process's threads, by id.
std::set<int> ThreadIds() {
  std::set<int> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string name = entry.path().filename().string();
    ids.insert(std::atoi(name.c_str()));
  }
  return ids;
}

// CPU seconds the given threads of this process have run (the scheduler's own nanosecond
// account), 0 for threads that are gone.
double ThreadsCpuSeconds(const std::set<int>& ids) {
  double seconds = 0;
  for (const int id : ids) {
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/schedstat");
    unsigned long long ns = 0;
    if (in >> ns) seconds += double(ns) * 1e-9;
  }
  return seconds;
}

// Plays the desktop pictures in turn: every frame is a whole new picture, or (small) one
// 64 x 64 square that changes colour.
class DesktopSource : public CaptureSource {
 public:
  DesktopSource(const std::vector<std::vector<uint8_t>>* pictures, bool small)
      : pictures_(pictures), small_(small) {}
  bool GetSize(const CaptureConfig&, int& w, int& h) override {
    w = kWidth, h = kHeight;
    return true;
  }
  bool Open(const CaptureConfig&, int w, int h) override { return w == kWidth && h == kHeight; }
  bool Grab(std::vector<uint8_t>& pixels, std::vector<ShotrRect>& damage) override {
    t_captureThread = true;
    const auto& picture = (*pictures_)[next_ % pictures_->size()];
    if (pixels.size() != picture.size() || !small_ || next_ == 0) {
      pixels = picture;
      damage.push_back({0, 0, kWidth - 1, kHeight - 1});
    } else {
      const uint32_t colour = 0xFF000000u | uint32_t(next_ * 0x10305);
      for (int y = 500; y < 564; ++y)
        for (int x = 900; x < 964; ++x)
          std::memcpy(&pixels[(size_t(y) * kWidth + x) * 4], &colour, 4);
      damage.push_back({900, 500, 963, 563});
    }
    ++next_;
    return true;
  }
  void Close() override {}

 private:
  const std::vector<std::vector<uint8_t>>* pictures_;
  bool small_;
  size_t next_ = 0;
};

struct PipelineRun {
  double fps = 0;
  double bytesPerFrame = 0;
  double cpuPerFrame = 0;        // process CPU seconds per frame, the receiver's included
  double senderCpuPerFrame = 0;  // the same without the receiver's threads
  double allocationsPerBlock = 0;
  double captureAllocationsPerBlock = 0;
  double encodeAllocationsPerBlock = 0;
  double captureAllocationsPerFrame = 0;
  double handOffWaitsPerFrame = 0;  // capture callbacks that waited for the encode thread
};

PipelineRun RunPipeline(uint8_t format, const std::vector<std::vector<uint8_t>>& pictures,
                        bool small, double seconds) {
  SetCaptureSourceFactory(
      [&pictures, small] { return std::make_unique<DesktopSource>(&pictures, small); });
  beamora::sim::ImageChannelOptions o;
  o.frame_width = kWidth;
  o.frame_height = kHeight;
  o.decode = false;  // the sender is measured, not the simulator's decoders
  beamora::sim::ImageChannel receiver(o);
  PipelineRun run;
  const std::set<int> before = ThreadIds();
  if (StartReceiver(receiver) != 0) return run;
  // The threads the receiver started stand for another box: their CPU is not the sender's.
  std::set<int> receiverThreads;
  for (const int id : ThreadIds())
    if (!before.count(id)) receiverThreads.insert(id);
  {
    IBClient client;
    client.SetMaxFPS(1000);
    client.SetMaxFrameTime(1);
    if (client.OpenConnect(0x7F000001u, {receiver.Port()}) != 0 ||
        client.Start(kWidth, kHeight, 32, 0x80, format, false, 1.0f, 1, 0, 0) != 0) {
      std::fprintf(stderr, "pipeline did not start\n");
      return run;
    }
    // Warm: the first pictures pass, the encoders settle.
    receiver.WaitForRecords(10, std::chrono::seconds(20));
    const int records0 = receiver.Stats().records;
    const uint64_t frames0 = client.GetFrameCount();
    const double bytes0 = client.GetBytesSent();
    const uint64_t alloc0 = g_allocations.load();
    const uint64_t capAlloc0 = g_captureAllocations.load();
    g_encodeThread = client.EncodeThreadId();
    g_sendThread = client.SendThreadId();
    const uint64_t encAlloc0 = g_encodeAllocations.load();
    const uint64_t waits0 = client.HandOffWaits();
    const uint64_t replaced0 = client.ReplacedPictures();
    const double cpu0 = ProcessCpuSeconds();
    const double receiverCpu0 = ThreadsCpuSeconds(receiverThreads);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double receiverCpu = ThreadsCpuSeconds(receiverThreads) - receiverCpu0;
    // Pictures replaced by a newer one before they were coded never left: not frames sent.
    const uint64_t frames =
        client.GetFrameCount() - frames0 - (client.ReplacedPictures() - replaced0);
    const int records = receiver.Stats().records - records0;
    run.fps = double(frames) / elapsed;
    run.bytesPerFrame = frames ? (client.GetBytesSent() - bytes0) / double(frames) : 0;
    run.cpuPerFrame = frames ? cpu / double(frames) : 0;
    run.senderCpuPerFrame = frames ? (cpu - receiverCpu) / double(frames) : 0;
    run.allocationsPerBlock = records ? double(g_allocations.load() - alloc0) / double(records) : 0;
    run.captureAllocationsPerBlock =
        records ? double(g_captureAllocations.load() - capAlloc0) / double(records) : 0;
    run.encodeAllocationsPerBlock =
        records ? double(g_encodeAllocations.load() - encAlloc0) / double(records) : 0;
    run.captureAllocationsPerFrame =
        frames ? double(g_captureAllocations.load() - capAlloc0) / double(frames) : 0;
    run.handOffWaitsPerFrame = frames ? double(client.HandOffWaits() - waits0) / double(frames) : 0;
    g_encodeThread = std::thread::id();
    g_sendThread = std::thread::id();
    client.Stop(false);
  }
  receiver.Stop();
  SetCaptureSourceFactory(nullptr);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  using beamora::bench::IntOption;
  const int rounds = IntOption(argc, argv, "--rounds", 5);
  const double seconds = beamora::bench::DoubleOption(argc, argv, "--seconds", 1.5, 0.2);
  const int cpus = IntOption(argc, argv, "--cpus", 3);
  const std::string only = beamora::bench::TextOption(argc, argv, "--coding", "");  // or every
  const std::string receiverCpu = beamora::bench::TextOption(argc, argv, "--receiver-cpu", "");
  if (receiverCpu == "shared") {
    g_receiverCpu = -1;
  } else if (!receiverCpu.empty()) {
    g_receiverCpu = IntOption(argc, argv, "--receiver-cpu", -1, 0);
  } else {
    g_receiverCpu = beamora::bench::AllowedCpuAfter(cpus);
  }
  const std::string pinned = beamora::bench::PinToCpus(cpus);
  CodecLibraryHandles::LoadAll();
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<std::vector<uint8_t>> bgr;
  for (int i = 0; i < kPictures; ++i) {
    pictures.push_back(beamora::test::DesktopPicture(kWidth, kHeight, i));
    bgr.push_back(beamora::test::ToBgr24(pictures.back()));
  }
  beamora::bench::BareJpeg jpeg(kWidth, kHeight, kQuality);
  // The H.264 pipeline takes captured 32-bit pictures: its reference does the same work, a bare
  // loop's 4:2:0 conversion and x264 with the same preset, tuning and CPUs, so our copies and
  // hand-offs count against us.
  beamora::bench::BareH264 h264(kWidth, kHeight, kQuality,
                                beamora::bench::BareH264::Input::kBgrxThroughLoop);
  const size_t block = IBClient::kDefaultMaxBlockSize;
  beamora::bench::BareLzo lzo(block);
  const size_t frameBytes = size_t(kWidth) * kHeight * 4;

  struct Coding {
    const char* name;
    uint8_t format;
    std::function<void(int)> bare;
    std::vector<double> pipe, ref, ratio;
    PipelineRun last;
  } codings[] = {
      {"JPEG q85", 4, [&](int i) { jpeg.Encode(bgr[i % kPictures].data()); }, {}, {}, {}, {}},
      {"H.264", 7, [&](int i) { h264.Encode(pictures[i % kPictures].data()); }, {}, {}, {}, {}},
      {"raw+LZO",
       2,
       [&](int i) {
         beamora::bench::CompressInBlocks(lzo, pictures[i % kPictures].data(), frameBytes, block);
       },
       {},
       {},
       {},
       {}},
  };
  const std::string receiverOn =
      g_receiverCpu < 0 ? "the same CPUs" : "CPU " + std::to_string(g_receiverCpu);
  std::printf("pipeline_bench: 1920x1080 desktop frames, %s, receiver on %s, %d rounds\n",
              pinned.c_str(), receiverOn.c_str(), rounds);
  // One short run of each side first, not counted: the first pipeline of a process pays for
  // faulting in its frame buffer, the encoders' tables and the loaders' lazy bindings.
  for (Coding& c : codings) {
    if (!only.empty() && only != c.name) continue;
    RunPipeline(c.format, pictures, false, 0.3);
    beamora::bench::BareFps(c.bare, 0.2);
  }
  for (int r = 0; r < rounds; ++r) {
    for (Coding& c : codings) {
      if (!only.empty() && only != c.name) continue;
      double pipe = 0, ref = 0;
      beamora::bench::RunInRoundOrder(
          r,
          [&] {
            c.last = RunPipeline(c.format, pictures, false, seconds);
            pipe = c.last.fps;
          },
          [&] { ref = beamora::bench::BareFps(c.bare, seconds / 2); });
      c.pipe.push_back(pipe);
      c.ref.push_back(ref);
      c.ratio.push_back(ref > 0 ? pipe / ref : 0);
    }
  }
  std::printf("%-9s %20s %20s %12s %16s %9s %9s %9s %10s %10s\n", "coding", "pipeline fps",
              "bare fps", "bytes/frame", "ratio (range)", "enc/blk", "capt/blk", "all/blk",
              "capt/frame", "waits/frm");
  for (Coding& c : codings) {
    if (c.pipe.empty()) continue;
    using beamora::bench::Summarise;
    const auto p = Summarise(c.pipe), b = Summarise(c.ref), q = Summarise(c.ratio);
    std::printf(
        "%-9s %7.1f (%5.1f-%5.1f) %7.1f (%5.1f-%5.1f) %12.0f %5.2fx (%4.2f-%4.2f) %9.2f %9.2f "
        "%9.2f %10.2f %10.2f\n",
        c.name, p.median, p.min, p.max, b.median, b.min, b.max, c.last.bytesPerFrame, q.median,
        q.min, q.max, c.last.encodeAllocationsPerBlock, c.last.captureAllocationsPerBlock,
        c.last.allocationsPerBlock, c.last.captureAllocationsPerFrame, c.last.handOffWaitsPerFrame);
  }
  bool met = true;
  for (Coding& c : codings) {
    if (!c.ratio.empty()) met = met && beamora::bench::Summarise(c.ratio).median >= 0.9;
  }
  // A 64 x 64 change against a whole new frame, in the sender's CPU per frame (JPEG and raw),
  // over interleaved rounds; the whole process's, the receiver's loop included, beside it.
  for (const uint8_t format : {uint8_t(4), uint8_t(2)}) {
    const char* name = format == 4 ? "JPEG q85" : "raw+LZO";
    if (!only.empty() && only != name) continue;
    std::vector<double> fullMs, smallMs, fullProcessMs, smallProcessMs;
    double smallAllocations = 0;
    beamora::bench::InterleaveRounds(
        std::max(rounds, 1),
        [&](int) {
          const PipelineRun full = RunPipeline(format, pictures, false, seconds);
          fullMs.push_back(full.senderCpuPerFrame * 1e3);
          fullProcessMs.push_back(full.cpuPerFrame * 1e3);
        },
        [&](int) {
          const PipelineRun small = RunPipeline(format, pictures, true, seconds);
          smallMs.push_back(small.senderCpuPerFrame * 1e3);
          smallProcessMs.push_back(small.cpuPerFrame * 1e3);
          smallAllocations = small.captureAllocationsPerFrame;
        });
    std::vector<double> share, processShare;  // per round
    for (size_t i = 0; i < fullMs.size(); ++i) {
      if (fullMs[i] > 0) share.push_back(100.0 * smallMs[i] / fullMs[i]);
      if (fullProcessMs[i] > 0)
        processShare.push_back(100.0 * smallProcessMs[i] / fullProcessMs[i]);
    }
    using beamora::bench::Summarise;
    const auto f = Summarise(fullMs), c = Summarise(smallMs), q = Summarise(share),
               w = Summarise(processShare);
    std::printf(
        "%s 64x64 change: %.3f ms sender CPU per frame against %.3f ms for a full frame: "
        "%.2f%% (%.2f-%.2f%%); with the receiver %.2f%% (%.2f-%.2f%%); %.2f allocations per "
        "frame on the capture thread\n",
        format == 4 ? "JPEG" : "raw", c.median, f.median, q.median, q.min, q.max, w.median, w.min,
        w.max, smallAllocations);
    met = met && q.median <= 2.0;
  }
  std::printf("goal (every coding >= 0.90x, a 64x64 change <= 2%% of a full frame): %s\n",
              met ? "met" : "NOT met");
  return met ? 0 : 1;
}
