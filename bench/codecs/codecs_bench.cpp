// Frames per second of our codec entry points (Stillcodec_Encode and H264_Encode loaded by name
// as the image client binds them, the SDK's LZO block compressor) against the bare libraries on
// the same 1920 x 1080 desktop pictures in the same run: tjCompress2, libx264 with Motionenc's
// settings, lzo1x_1_compress. Both sides run on the same pinned CPUs in interleaved rounds (the
// order alternates); each figure is the median with its range over the rounds, each ratio the
// median of the per-round ratios. H264_Encode takes the captured B, G, R, X picture and converts
// it itself, so its reference does the same work on the same picture the fastest way at hand:
// each B, G, R, X to 4:2:0 conversion the machine has (libswscale's; libyuv's ARGBToI420 where
// Debian's libyuv0 is installed: scripts/setup bench libyuv0) is timed alone, and the fastest,
// then x264 with the same settings, is the reference. Goals: JPEG and LZO >= 0.95, H.264 >= 0.9;
// the exit status is 1 when one is missed. Printed beside H.264: its ratio to x264 alone on
// pictures already in 4:2:0, the ceiling of any conversion.
//
// Options: --rounds N (default 15), --cpus N (default 2), --frames N (default 8).

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BareCodecs.h"
#include "CodecLibraryHandles.h"
#include "DesktopPicture.h"
#include "KVErrorHandler.h"
#include "LzoBlockCompressor.h"
#include "Options.h"
#include "PinCpus.h"
#include "Rounds.h"
#include "Spread.h"

namespace {

using Clock = std::chrono::steady_clock;
using beamora::bench::BareH264;
using beamora::bench::BareJpeg;
using beamora::bench::BareLzo;
using beamora::bench::Summarise;

constexpr int kWidth = 1920, kHeight = 1080, kQuality = 85;
constexpr size_t kMaxRawBlock = 0x180000;  // the image client's default largest raw block

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One side of a comparison: a pass over every picture, returning the bytes it produced.
struct Side {
  Side(std::string n, std::function<size_t()> p) : name(std::move(n)), pass(std::move(p)) {}
  std::string name;
  std::function<size_t()> pass;
  std::vector<double> fps;
  std::vector<double> cpuMs;  // the process's CPU per picture, every thread's
  size_t bytes = 0;           // per pass
  int repeat = 1;             // passes per timed run

  // Times repeat passes; returns the seconds they took.
  double Run(int frames, bool record = true) {
    const double cpu0 = ProcessCpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < repeat; ++i) bytes = pass();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (record) {
      fps.push_back(double(frames) * repeat / seconds);
      cpuMs.push_back((ProcessCpuSeconds() - cpu0) * 1e3 / (double(frames) * repeat));
    }
    return seconds;
  }
};

// Long enough that one scheduler hiccup is a small part of a run, short enough that many
// interleaved rounds fit: the median ratio of close pairs is what resists a busy machine.
constexpr double kMinRunSeconds = 0.1;

// One untimed pass, so caches, lazy tables and encoder state are warm; then the number of
// passes per run, the same for both sides of a comparison.
int WarmUp(Side& side, int frames) {
  const double seconds = side.Run(frames, false);
  return std::max(1, int(kMinRunSeconds / std::max(seconds, 1e-6) + 0.999));
}

struct Comparison {
  Comparison(std::string c, Side o, Side b, double g = 0.95)
      : coding(std::move(c)), ours(std::move(o)), bare(std::move(b)), goal(g) {}
  std::string coding;
  Side ours, bare;
  double goal;  // the least median ratio ours / bare
  std::vector<double> ratios;
};

}  // namespace

int main(int argc, char** argv) {
  using beamora::bench::IntOption;
  const int rounds = IntOption(argc, argv, "--rounds", 15);
  const int frames = IntOption(argc, argv, "--frames", 8);
  const std::string pinned = beamora::bench::PinToCpus(IntOption(argc, argv, "--cpus", 2));

  std::vector<std::vector<uint8_t>> bgrx, bgr, i420;
  for (int i = 0; i < frames; ++i) {
    bgrx.push_back(beamora::test::DesktopPicture(kWidth, kHeight, i));
    bgr.push_back(beamora::test::ToBgr24(bgrx.back()));
  }

  // Our entry points, bound the way the image client binds them.
  CodecLibraryHandles::LoadAll();
  KVErrorHandler owner;
  StillcodecEntryPoints jpeg;
  MotionencEntryPoints h264;
  if (CodecLibraryHandles::BindStillcodec(jpeg, owner) != 0 ||
      CodecLibraryHandles::BindMotionenc(h264, owner) != 0) {
    std::fprintf(stderr, "codecs_bench: encoder libraries not found in the lib folder\n");
    return 1;
  }
  STILLCODEC_HANDLE still = jpeg.init();
  if (still == nullptr || h264.init(kWidth, kHeight, kQuality) != 0) {
    std::fprintf(stderr, "codecs_bench: encoders did not start\n");
    return 1;
  }
  // The image client's output buffer: the whole frame buffer's size.
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);

  BareJpeg bare_jpeg(kWidth, kHeight, kQuality);
  // The conversions at hand, each timed alone on the pictures (interleaved passes, the median);
  // the fastest feeds the H.264 reference.
  struct Conversion {
    const char* name;
    BareH264::Input input;
    std::unique_ptr<BareH264> coder;
    std::vector<double> ms;  // per picture, per pass
  };
  std::vector<Conversion> conversions;
  conversions.push_back({"libswscale", BareH264::Input::kBgrxThroughSwscale, nullptr, {}});
  if (BareH264::LibyuvAtHand())
    conversions.push_back({"libyuv", BareH264::Input::kBgrxThroughLibyuv, nullptr, {}});
  for (Conversion& c : conversions) {
    c.coder = std::make_unique<BareH264>(kWidth, kHeight, kQuality, c.input);
    if (!c.coder->ok()) {
      std::fprintf(stderr, "codecs_bench: libx264 did not start\n");
      return 1;
    }
  }
  for (int pass = 0; pass < 11; ++pass) {
    for (Conversion& c : conversions) {
      const auto start = Clock::now();
      for (const auto& picture : bgrx) c.coder->Convert(picture.data());
      c.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                     double(frames));
    }
  }
  const Conversion& fastest = *std::min_element(
      conversions.begin(), conversions.end(), [](const Conversion& a, const Conversion& b) {
        return Summarise(a.ms).median < Summarise(b.ms).median;
      });
  BareH264& bare_h264 = *fastest.coder;
  BareH264 x264_alone(kWidth, kHeight, kQuality, BareH264::Input::kI420);
  if (!x264_alone.ok()) {
    std::fprintf(stderr, "codecs_bench: libx264 did not start\n");
    return 1;
  }
  const std::string h264_reference = std::string(fastest.name) + " + x264";
  for (const auto& picture : bgrx) i420.push_back(x264_alone.PrepareI420(picture.data()));
  LzoBlockCompressor lzo;
  BareLzo bare_lzo(kMaxRawBlock);

  // A pass: every picture through encode (pixels -> bytes produced), or, for raw coding, every
  // picture cut into the image client's largest raw blocks.
  auto each = [](const std::vector<std::vector<uint8_t>>& pictures, auto encode) {
    return [&pictures, encode] {
      size_t bytes = 0;
      for (const auto& picture : pictures) bytes += encode(picture.data());
      return bytes;
    };
  };
  auto bands = [&bgrx](auto compress) {
    return [&bgrx, compress] {
      size_t bytes = 0;
      for (const auto& picture : bgrx)
        for (size_t at = 0; at < picture.size(); at += kMaxRawBlock)
          bytes += compress(picture.data() + at, std::min(kMaxRawBlock, picture.size() - at));
      return bytes;
    };
  };

  std::vector<Comparison> table;
  table.push_back(
      {"JPEG q85 4:2:0",
       {"Stillcodec_Encode", each(bgr,
                                  [&](const uint8_t* picture) {
                                    uint32_t length = uint32_t(out.size());
                                    jpeg.encode(still, out.data(), &length, picture, kWidth,
                                                kHeight, 24, kQuality, 420);
                                    return size_t(length);
                                  })},
       {"tjCompress2", each(bgr, [&](const uint8_t* p) { return bare_jpeg.Encode(p); })}});
  table.push_back(
      {"H.264 q85 (CRF 23)",
       {"H264_Encode", each(bgrx,
                            [&](const uint8_t* picture) {
                              uint32_t length = uint32_t(out.size());
                              h264.encode(picture, out.data(), &length);
                              return size_t(length);
                            })},
       // The same work: the same 32-bit picture converted to 4:2:0 the fastest way at hand and
       // coded with the same settings.
       {h264_reference, each(bgrx, [&](const uint8_t* p) { return bare_h264.Encode(p); })},
       0.9});
  table.push_back({"LZO1X-1, 32-bit bands",
                   {"LzoBlockCompressor", bands([&](const uint8_t* block, size_t size) {
                      size_t length = out.size();
                      lzo.Compress(block, size, out.data(), &length);
                      return length;
                    })},
                   {"lzo1x_1_compress", bands([&](const uint8_t* block, size_t size) {
                      return bare_lzo.Encode(block, size);
                    })}});
  Side ready{"x264 on ready 4:2:0",
             each(i420, [&](const uint8_t* p) { return x264_alone.Encode(p); })};
  std::vector<double> to_ready;  // H264_Encode over x264 alone, per round

  for (Comparison& c : table) {
    WarmUp(c.ours, frames);
    c.ours.repeat = c.bare.repeat = WarmUp(c.bare, frames);
  }
  ready.repeat = table[1].ours.repeat;
  WarmUp(ready, frames);
  for (int round = 0; round < rounds; ++round) {
    for (Comparison& c : table) {
      beamora::bench::RunInRoundOrder(
          round, [&] { c.ours.Run(frames); }, [&] { c.bare.Run(frames); });
      c.ratios.push_back(c.ours.fps.back() / c.bare.fps.back());
    }
    ready.Run(frames);
    to_ready.push_back(table[1].ours.fps.back() / ready.fps.back());
  }
  jpeg.close(still);
  h264.close();
  CodecLibraryHandles::FreeAll();

  std::printf(
      "bench/codecs: %dx%d synthetic desktop, %d pictures per pass, %s, %d interleaved "
      "rounds; median [min, max]\n\n",
      kWidth, kHeight, frames, pinned.c_str(), rounds);
  // Both sides fill their parameters with Motionenc's own FillParams on the same CPUs.
  std::printf("libx264 on both sides: %s\n\n", x264_alone.Describe().c_str());
  std::printf("%-22s %-20s %-24s %-20s %-24s %s\n", "coding", "ours", "fps", "bare reference",
              "fps", "ratio ours/bare");
  bool met = true;
  for (const Comparison& c : table) {
    const auto o = Summarise(c.ours.fps), b = Summarise(c.bare.fps), r = Summarise(c.ratios);
    char ours_fps[64], bare_fps[64];
    std::snprintf(ours_fps, sizeof ours_fps, "%.1f [%.1f, %.1f]", o.median, o.min, o.max);
    std::snprintf(bare_fps, sizeof bare_fps, "%.1f [%.1f, %.1f]", b.median, b.min, b.max);
    std::printf("%-22s %-20s %-24s %-20s %-24s %.3f [%.3f, %.3f]", c.coding.c_str(),
                c.ours.name.c_str(), ours_fps, c.bare.name.c_str(), bare_fps, r.median, r.min,
                r.max);
    if (&c == &table[1]) {
      const auto q = Summarise(to_ready);
      std::printf("; to x264 alone on ready 4:2:0 %.3f [%.3f, %.3f]", q.median, q.min, q.max);
    }
    std::printf("\n");
    met = met && r.median >= c.goal;
  }
  std::printf("\nCPU per picture, every thread (ours / bare, ms, median):");
  for (const Comparison& c : table)
    std::printf("  %s %.2f / %.2f;", c.coding.c_str(), Summarise(c.ours.cpuMs).median,
                Summarise(c.bare.cpuMs).median);
  std::printf("\nbytes per picture (ours / bare):");
  for (const Comparison& c : table)
    std::printf("  %s %zu / %zu;", c.coding.c_str(), c.ours.bytes / frames, c.bare.bytes / frames);
  std::printf(
      "\n\nB, G, R, X to 4:2:0 conversions at hand, one thread, ms per picture (median "
      "[min, max] of %zu passes):",
      fastest.ms.size());
  for (const Conversion& c : conversions) {
    const auto m = Summarise(c.ms);
    std::printf("  %s %.2f [%.2f, %.2f]%s;", c.name, m.median, m.min, m.max,
                &c == &fastest ? " (the reference's)" : "");
  }
  if (!BareH264::LibyuvAtHand())
    std::printf("  libyuv not installed (scripts/setup bench libyuv0);");
  std::printf(
      "\n\nceilings for the capture-to-block pipeline (bare libraries, pictures per second, "
      "median):\n");
  std::printf(
      "  tjCompress2 %.1f; %s %.1f; lzo1x_1_compress %.1f; (x264 alone on ready 4:2:0, no "
      "conversion at all, %.1f)\n",
      Summarise(table[0].bare.fps).median, h264_reference.c_str(),
      Summarise(table[1].bare.fps).median, Summarise(table[2].bare.fps).median,
      Summarise(ready.fps).median);
  std::printf("\ngoal (JPEG and LZO >= 0.95, H.264 >= 0.9): %s\n", met ? "met" : "NOT met");
  return met ? 0 : 1;
}
