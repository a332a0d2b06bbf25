#pragma once
// The bare codec libraries, called the plain way on the same pictures as our entry points, for
// benchmarks that compare against them: tjCompress2, libx264 with Motionenc's own settings (fed
// by libswscale, or on pictures already in 4:2:0), and lzo1x_1_compress. Each object holds its
// buffers, so a timed loop does no allocation.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace beamora::bench {

// tjCompress2 into a buffer of TurboJPEG's worst-case size, no reallocation.
class BareJpeg {
 public:
  BareJpeg(int width, int height, int quality);
  ~BareJpeg();
  BareJpeg(const BareJpeg&) = delete;
  BareJpeg& operator=(const BareJpeg&) = delete;
  // Codes packed B, G, R rows at 4:2:0; the JPEG's size, 0 on failure.
  size_t Encode(const uint8_t* bgr);

 private:
  int width_, height_, quality_;
  void* tj_;
  std::vector<uint8_t> out_;
};

// libx264 with exactly Motionenc's parameters. Pictures arrive as B, G, R, X and are converted
// to 4:2:0 the ordinary way (sws_scale to YUV420P), by libyuv's ARGBToI420 (SIMD, one thread;
// loaded by name, so only where Debian's libyuv0 is installed), or by a bare loop (BT.601
// limited range, one thread, one pixel at a time, as the textbook writes it); or Encode takes
// pictures that are already planar 4:2:0 (PrepareI420 makes them).
class BareH264 {
 public:
  enum class Input { kBgrxThroughSwscale, kBgrxThroughLibyuv, kBgrxThroughLoop, kI420 };
  BareH264(int width, int height, int quality, Input input);
  ~BareH264();
  BareH264(const BareH264&) = delete;
  BareH264& operator=(const BareH264&) = delete;
  bool ok() const { return encoder_ != nullptr; }
  // One picture in (B, G, R, X, or I420 planes back to back); the access unit's size.
  size_t Encode(const uint8_t* picture);
  // The settings libx264 runs with once open (threads as it resolved them for these CPUs,
  // slicing, look-ahead, B-frames, intra refresh), for the benchmark's report.
  std::string Describe() const;
  // The I420 form of a B, G, R, X picture, as Encode takes it with Input::kI420.
  std::vector<uint8_t> PrepareI420(const uint8_t* bgrx) const;
  // The conversion alone, into the picture Encode would hand to libx264 (not kI420).
  void Convert(const uint8_t* bgrx);
  // Whether libyuv could be loaded here.
  static bool LibyuvAtHand();

 private:
  struct Impl;
  int width_, height_;
  Input input_;
  void* encoder_ = nullptr;  // x264_t
  std::unique_ptr<Impl> impl_;
};

// lzo1x_1_compress with the work memory liblzo2 asks for, into a worst-case buffer.
class BareLzo {
 public:
  explicit BareLzo(size_t max_block);
  // The compressed size of one block.
  size_t Encode(const uint8_t* block, size_t size);

 private:
  std::vector<uint64_t> work_;
  std::vector<uint8_t> out_;
};

}  // namespace beamora::bench
