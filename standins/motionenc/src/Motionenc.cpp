#include "motionenc/Motionenc.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "MotionencSettings.h"
#include "beamora/base/BandPool.h"

namespace {

// libx264 asks for huge pages for each of its larger areas, and a 2 MiB page is resident whole
// however little of it is used: 6 MiB more at 1920 x 1080, 5 MiB at 3840 x 2160, for a
// difference in speed within the noise. Such requests are ignored from then on in the whole
// process; nothing else in it makes them (without one the system's default gives none).
void UseSmallPages() { prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0); }

// Tells a caller of H264_Encode_I420 once that its picture was read: from libx264's release of
// the picture's extras during the call, or when the call ends without one.
class TakenNotice {
 public:
  TakenNotice(void (*taken)(void*), void* context) : taken_(taken), context_(context) {}
  ~TakenNotice() { Tell(); }
  TakenNotice(const TakenNotice&) = delete;
  TakenNotice& operator=(const TakenNotice&) = delete;

  void Tell() {
    if (taken_ != nullptr) taken_(context_);
    taken_ = nullptr;
  }

  // The notice libx264's release reaches while a call codes on this thread.
  class Scope {
   public:
    explicit Scope(TakenNotice& notice) { current_ = &notice; }
    ~Scope() { current_ = nullptr; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };
  static void OnRelease(void*) {
    if (current_ != nullptr) current_->Tell();
  }

 private:
  static thread_local TakenNotice* current_;
  void (*taken_)(void*);
  void* context_;
};

thread_local TakenNotice* TakenNotice::current_ = nullptr;

// The process's one encoder. Its destructor runs when the library is unloaded, so libx264's
// threads are joined before their code goes away.
class Encoder {
 public:
  ~Encoder() { Close(); }

  int Init(int width, int height, int quality) {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseLocked();
    if (!motionenc::ValidSettings(width, height, quality)) return MOTIONENC_E_ARGUMENT;
    x264_param_t params;
    if (!motionenc::FillParams(&params, width, height, quality)) return MOTIONENC_E_ENCODER;
    UseSmallPages();
    x264_ = x264_encoder_open(&params);
    if (x264_ == nullptr) {
      CloseLocked();
      return MOTIONENC_E_ENCODER;
    }
    width_ = width;
    height_ = height;
    next_pts_ = 0;
    force_key_frame_ = false;
    return MOTIONENC_OK;
  }

  int Encode(const unsigned char* data, unsigned char* out, uint32_t* length) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t capacity = *length;
    *length = 0;
    if (x264_ == nullptr) return MOTIONENC_E_NOT_INITIALISED;
    if (data == nullptr || out == nullptr) return MOTIONENC_E_ARGUMENT;
    if (int rc = ReadyToConvert(); rc != MOTIONENC_OK) return rc;
    Convert(data);
    return EncodeLocked(&picture_, out, capacity, length);
  }

  int EncodeI420(const unsigned char* picture, unsigned char* out, uint32_t* length,
                 TakenNotice& taken) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t capacity = *length;
    *length = 0;
    if (x264_ == nullptr) return MOTIONENC_E_NOT_INITIALISED;
    if (picture == nullptr || out == nullptr) return MOTIONENC_E_ARGUMENT;
    // libx264 copies the planes into a picture of its own as it takes them, so ours are only
    // read, and this picture costs no memory of the encoder's.
    x264_picture_t in;
    x264_picture_init(&in);
    // libx264 offers no notice of its copy; it releases a picture's optional quantiser offsets
    // right after copying the picture and measuring it, on this thread, and calls the release
    // also when there are none. No offsets are given, so the coding is unchanged.
    in.prop.quant_offsets_free = &TakenNotice::OnRelease;
    const TakenNotice::Scope scope(taken);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    const size_t luma = size_t(width_) * size_t(height_);
    auto* bytes = const_cast<unsigned char*>(picture);  // x264_image_t has no const planes
    in.img.plane[0] = bytes;
    in.img.plane[1] = bytes + luma;
    in.img.plane[2] = bytes + luma + luma / 4;
    in.img.i_stride[0] = width_;
    in.img.i_stride[1] = in.img.i_stride[2] = width_ / 2;
    return EncodeLocked(&in, out, capacity, length);
  }

  void ForceKeyFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (x264_ != nullptr) force_key_frame_ = true;
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseLocked();
  }

 private:
  // Codes one picture (mutex_ held, encoder open) into out.
  int EncodeLocked(x264_picture_t* in, unsigned char* out, uint32_t capacity, uint32_t* length) {
    in->i_type = force_key_frame_ ? X264_TYPE_IDR : X264_TYPE_AUTO;
    in->i_pts = next_pts_++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t coded;
    const int size = x264_encoder_encode(x264_, &nals, &count, in, &coded);
    if (size < 0) return MOTIONENC_E_ENCODER;
    force_key_frame_ = false;
    if (size == 0) return MOTIONENC_OK;  // no output yet
    if (uint32_t(size) > capacity) {
      // The picture is gone; pictures after it would refer to it.
      force_key_frame_ = true;
      return MOTIONENC_E_BUFFER_TOO_SMALL;
    }
    // libx264 keeps the payloads of one call back to back, so the access unit is one block.
    std::memcpy(out, nals[0].p_payload, size_t(size));
    *length = uint32_t(size);
    return MOTIONENC_OK;
  }

  // One picture's conversion, shared out by bands of rows.
  struct Conversion {
    const unsigned char* data;
    const x264_image_t* img;
    int width, height;
    int band_rows;  // even

    void Rows(int from, int count) const {
      const ptrdiff_t stride = ptrdiff_t(width) * 4;
      motionenc::ConvertBgrxToI420(data + from * stride, stride, width, count,
                                   img->plane[0] + from * img->i_stride[0], img->i_stride[0],
                                   img->plane[1] + from / 2 * img->i_stride[1], img->i_stride[1],
                                   img->plane[2] + from / 2 * img->i_stride[2], img->i_stride[2]);
    }
    static void Band(void* context, int band) {
      const auto* c = static_cast<const Conversion*>(context);
      const int from = band * c->band_rows;
      if (from < c->height) c->Rows(from, std::min(c->band_rows, c->height - from));
    }
  };

  // The 32-bit entry point's own 4:2:0 picture and conversion helpers, made at its first
  // picture: a caller that hands over 4:2:0 pictures never pays for them.
  int ReadyToConvert() {
    if (!has_picture_) {
      if (x264_picture_alloc(&picture_, X264_CSP_I420, width_, height_) < 0)
        return MOTIONENC_E_NO_MEMORY;
      has_picture_ = true;
      // Whole pictures only are worth sharing out: a small one converts faster than a wake-up.
      // While the picture is converted libx264's own threads have nothing to do, so the
      // conversion may use their CPUs; beyond three helpers it is bound by memory, not CPUs.
      const int helpers =
          width_ * height_ >= 640 * 480 ? beamora::base::HelpersForAllowedCpus(3) : 0;
      if (helpers > 0) pool_ = std::make_unique<beamora::base::BandPool>(helpers);
    }
    return MOTIONENC_OK;
  }

  // The picture into the 4:2:0 planes, in bands of even rows when there are helpers.
  void Convert(const unsigned char* data) {
    Conversion c{data, &picture_.img, width_, height_, height_};
    if (!pool_) {
      c.Rows(0, height_);
      return;
    }
    // A few bands per thread, so that the shares even out.
    const int bands = 4 * pool_->Threads();
    c.band_rows = (height_ / 2 + bands - 1) / bands * 2;
    pool_->Run(bands, &Conversion::Band, &c);
  }

  void CloseLocked() {
    pool_.reset();
    if (x264_ != nullptr) x264_encoder_close(x264_);
    x264_ = nullptr;
    if (has_picture_) x264_picture_clean(&picture_);
    has_picture_ = false;
  }

  std::mutex mutex_;
  x264_t* x264_ = nullptr;    // guarded by mutex_, as is everything below
  x264_picture_t picture_{};  // the converted input; planes valid while has_picture_
  bool has_picture_ = false;
  int width_ = 0;
  int height_ = 0;
  int64_t next_pts_ = 0;
  bool force_key_frame_ = false;
  std::unique_ptr<beamora::base::BandPool> pool_;  // the conversion's helpers, made with picture_
};

Encoder g_encoder;

}  // namespace

extern "C" {

int H264_Encode_Init(int width, int height, int quality) {
  try {
    return g_encoder.Init(width, height, quality);
  } catch (const std::bad_alloc&) {
    return MOTIONENC_E_NO_MEMORY;
  }
}

int H264_Encode(const unsigned char* data, unsigned char* out, uint32_t* length) {
  if (length == nullptr) return MOTIONENC_E_ARGUMENT;
  try {
    return g_encoder.Encode(data, out, length);
  } catch (const std::exception&) {  // the conversion's helpers could not be made
    *length = 0;
    return MOTIONENC_E_NO_MEMORY;
  }
}

#ifndef MOTIONENC_WITHOUT_I420
int H264_Encode_I420(const unsigned char* picture, unsigned char* out, uint32_t* length,
                     void (*taken)(void* context), void* context) {
  TakenNotice notice(taken, context);
  if (length == nullptr) return MOTIONENC_E_ARGUMENT;
  return g_encoder.EncodeI420(picture, out, length, notice);
}

int H264_Convert_I420(const unsigned char* bgrx, ptrdiff_t stride, int width, int height, int top,
                      int bottom, unsigned char* picture) {
  if (bgrx == nullptr || picture == nullptr) return MOTIONENC_E_ARGUMENT;
  if (!motionenc::ValidSettings(width, height, 1)) return MOTIONENC_E_ARGUMENT;
  if ((stride < 0 ? -stride : stride) < ptrdiff_t(width) * 4) return MOTIONENC_E_ARGUMENT;
  top = std::max(top, 0) & ~1;
  bottom = std::min(bottom, height - 1) | 1;
  if (bottom < top) return MOTIONENC_E_ARGUMENT;
  const size_t luma = size_t(width) * size_t(height);
  const size_t chroma_stride = size_t(width) / 2;
  unsigned char* u = picture + luma;
  unsigned char* v = u + luma / 4;
  motionenc::ConvertBgrxToI420(bgrx + ptrdiff_t(top) * stride, stride, width, bottom - top + 1,
                               picture + size_t(top) * size_t(width), width,
                               u + size_t(top / 2) * chroma_stride, ptrdiff_t(chroma_stride),
                               v + size_t(top / 2) * chroma_stride, ptrdiff_t(chroma_stride));
  return MOTIONENC_OK;
}

#endif  // MOTIONENC_WITHOUT_I420

void H264_Encode_ForceKeyFrame(void) { g_encoder.ForceKeyFrame(); }

void H264_Encode_Close(void) { g_encoder.Close(); }

}  // extern "C"
