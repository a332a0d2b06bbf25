/*
 * Bare encoders that benchmarks use as references: TurboJPEG for packed BGR, x264 for I420
 * pictures or for BGRX frames converted to I420 by libswscale, by libyuv or by a plain loop, and
 * LZO1X-1 for raw blocks. Each Encode compresses one input into state kept by its object and
 * returns the byte count, with 0 when TurboJPEG or x264 reports an error. BareH264's constructor
 * picks the conversion path from its Input, and Encode follows the same choice on every call.
 */
#include "BareCodecs.h"

#include <dlfcn.h>
#include <lzo/lzo1x.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstring>

#include "MotionencSettings.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace beamora::bench {

BareJpeg::BareJpeg(int width, int height, int quality)
    : width_(width),
      height_(height),
      quality_(quality),
      tj_(tjInitCompress()),
      out_(tjBufSize(width, height, TJSAMP_420)) {}

BareJpeg::~BareJpeg() { tjDestroy(static_cast<tjhandle>(tj_)); }

size_t BareJpeg::Encode(const uint8_t* bgr) {
  unsigned char* target = out_.data();
  unsigned long size = out_.size();
  // TJFLAG_NOREALLOC makes TurboJPEG write into out_, which tjBufSize sized for 4:2:0 at this
  // width and height. The row stride is width * 3 for packed BGR, and on success size becomes the
  // JPEG's length.
  if (tjCompress2(static_cast<tjhandle>(tj_), bgr, width_, width_ * 3, height_, TJPF_BGR, &target,
                  &size, TJSAMP_420, quality_, TJFLAG_NOREALLOC) != 0)
    return 0;
  return size;
}

namespace {

// libyuv's ARGBToI420 (its ARGB is B, G, R, A in memory, as ours), looked up in Debian's
// runtime library: its development package ships no pkg-config file, and the benchmark wants
// it only as a reference.
using ArgbToI420 = int (*)(const uint8_t* argb, int argb_stride, uint8_t* y, int y_stride,
                           uint8_t* u, int u_stride, uint8_t* v, int v_stride, int width,
                           int height);

ArgbToI420 LibyuvConversion() {
  // The static lambda runs dlopen and dlsym once, on the first call. The library is never closed,
  // so the pointer stays usable, and it is null when the library or the symbol is missing.
  static const ArgbToI420 convert = [] {
    void* library = dlopen("libyuv.so.0", RTLD_NOW | RTLD_LOCAL);
    return library ? reinterpret_cast<ArgbToI420>(dlsym(library, "ARGBToI420")) : nullptr;
  }();
  return convert;
}

}  // namespace

bool BareH264::LibyuvAtHand() { return LibyuvConversion() != nullptr; }

struct BareH264::Impl {
  x264_picture_t picture{};
  bool allocated = false;  // planes owned by x264 (the libswscale form)
  SwsContext* sws = nullptr;
  int64_t pts = 0;
};

BareH264::BareH264(int width, int height, int quality, Input input)
    : width_(width), height_(height), input_(input), impl_(std::make_unique<Impl>()) {
  x264_param_t params;
  // Every early return below skips x264_encoder_open, the state that Describe reports as "not
  // open".
  if (!motionenc::FillParams(&params, width, height, quality)) return;
  // The BGRX paths convert into planes that x264 allocates here. kI420 allocates nothing, because
  // Encode points the planes at the caller's buffer.
  if (input != Input::kI420) {
    if (x264_picture_alloc(&impl_->picture, X264_CSP_I420, width, height) < 0) return;
    impl_->allocated = true;
  }
  if (input == Input::kBgrxThroughSwscale) {
    impl_->sws = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV420P,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (impl_->sws == nullptr) return;
  } else if (input == Input::kBgrxThroughLibyuv) {
    if (LibyuvConversion() == nullptr) return;
  } else if (input == Input::kI420) {
    x264_picture_init(&impl_->picture);
    impl_->picture.img.i_csp = X264_CSP_I420;
    impl_->picture.img.i_plane = 3;
  }
  encoder_ = x264_encoder_open(&params);
}

BareH264::~BareH264() {
  if (encoder_ != nullptr) x264_encoder_close(static_cast<x264_t*>(encoder_));
  sws_freeContext(impl_->sws);
  // Only planes from x264_picture_alloc are cleaned, since in kI420 the planes belong to the
  // caller.
  if (impl_->allocated) x264_picture_clean(&impl_->picture);
}

std::string BareH264::Describe() const {
  if (encoder_ == nullptr) return "not open";
  x264_param_t p;
  x264_encoder_parameters(static_cast<x264_t*>(encoder_), &p);
  char text[256];
  std::snprintf(text, sizeof text,
                "preset %s, tune %s, %d %s threads, look-ahead %d (sync %d), B-frames %d, "
                "intra refresh %d, CRF %.1f",
                motionenc::kPreset, motionenc::kTune, p.i_threads,
                p.b_sliced_threads ? "sliced" : "frame", p.rc.i_lookahead, p.i_sync_lookahead,
                p.i_bframe, p.b_intra_refresh, double(p.rc.f_rf_constant));
  return text;
}

std::vector<uint8_t> BareH264::PrepareI420(const uint8_t* bgrx) const {
  // The layout is the full Y plane, then U, then V, each a quarter of Y. At 640 x 480 that is Y
  // 307200 bytes, U at offset 307200, V at 384000, 460800 bytes in all.
  std::vector<uint8_t> i420(size_t(width_) * height_ * 3 / 2);
  uint8_t* y = i420.data();
  uint8_t* u = y + size_t(width_) * height_;
  uint8_t* v = u + size_t(width_) * height_ / 4;
  motionenc::ConvertBgrxToI420(bgrx, width_ * 4, width_, height_, y, width_, u, width_ / 2, v,
                               width_ / 2);
  return i420;
}

namespace {

// B, G, R, X to planar 4:2:0, BT.601 limited range in 8-bit fixed point: luma per pixel, chroma
// of the rounded average of each 2 x 2 square. Even sides.
void LoopToI420(const uint8_t* bgrx, int width, int height, x264_image_t& img) {
  const size_t stride = size_t(width) * 4;
  for (int y = 0; y < height; y += 2) {
    const uint8_t* rows[2] = {bgrx + size_t(y) * stride, bgrx + size_t(y + 1) * stride};
    for (int k = 0; k < 2; ++k) {
      uint8_t* luma = img.plane[0] + size_t(y + k) * img.i_stride[0];
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = rows[k] + 4 * x;
        // A white pixel gives (220 * 255 + 128) >> 8 = 219, plus 16, which is 235, the top of
        // limited-range luma.
        luma[x] = uint8_t(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
      }
    }
    uint8_t* u = img.plane[1] + size_t(y / 2) * img.i_stride[1];
    uint8_t* v = img.plane[2] + size_t(y / 2) * img.i_stride[2];
    for (int x = 0; x < width; x += 2) {
      int sum[3] = {0, 0, 0};
      for (const uint8_t* row : rows)
        for (int i = 0; i < 3; ++i) sum[i] += row[4 * x + i] + row[4 * x + 4 + i];
      const int b = (sum[0] + 2) >> 2, g = (sum[1] + 2) >> 2, r = (sum[2] + 2) >> 2;
      // The chroma coefficients sum to zero, so any grey, white included, gives exactly 128.
      u[x / 2] = uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      v[x / 2] = uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
}

}  // namespace

void BareH264::Convert(const uint8_t* bgrx) {
  x264_image_t& img = impl_->picture.img;
  if (input_ == Input::kBgrxThroughSwscale) {
    const uint8_t* src[1] = {bgrx};
    const int src_stride[1] = {width_ * 4};
    // libswscale writes straight into x264's planes, using their strides.
    sws_scale(impl_->sws, src, src_stride, 0, height_, img.plane, img.i_stride);
  } else if (input_ == Input::kBgrxThroughLibyuv) {
    LibyuvConversion()(bgrx, width_ * 4, img.plane[0], img.i_stride[0], img.plane[1],
                       img.i_stride[1], img.plane[2], img.i_stride[2], width_, height_);
  } else if (input_ == Input::kBgrxThroughLoop) {
    LoopToI420(bgrx, width_, height_, img);
  }
}

size_t BareH264::Encode(const uint8_t* picture) {
  x264_image_t& img = impl_->picture.img;
  if (input_ != Input::kI420) {
    Convert(picture);
  } else {
    // Point the planes at the caller's picture: x264 reads them, nothing is copied.
    img.plane[0] = const_cast<uint8_t*>(picture);
    img.plane[1] = img.plane[0] + size_t(width_) * height_;
    img.plane[2] = img.plane[1] + size_t(width_) * height_ / 4;
    img.i_stride[0] = width_;
    img.i_stride[1] = img.i_stride[2] = width_ / 2;
  }
  // Timestamps count 0, 1, 2 ... per object, one per call, in the order frames arrive.
  impl_->picture.i_pts = impl_->pts++;
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t coded;
  const int size =
      x264_encoder_encode(static_cast<x264_t*>(encoder_), &nals, &count, &impl_->picture, &coded);
  // x264 may return 0 while its look-ahead still holds frames, and a negative result also maps to
  // 0.
  return size > 0 ? size_t(size) : 0;
}

BareLzo::BareLzo(size_t max_block)
    : work_((LZO1X_1_MEM_COMPRESS + 7) / 8), out_(max_block + max_block / 16 + 67) {
  lzo_init();
}

size_t BareLzo::Encode(const uint8_t* block, size_t size) {
  lzo_uint length = 0;
  lzo1x_1_compress(block, size, out_.data(), &length, work_.data());
  return length;
}

}  // namespace beamora::bench
