#include "motionenc/Motionenc.h"

#include <cstring>
#include <mutex>
#include <new>

#include "MotionencSettings.h"

namespace {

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
    if (x264_picture_alloc(&picture_, X264_CSP_I420, width, height) < 0)
      return MOTIONENC_E_NO_MEMORY;
    has_picture_ = true;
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
    x264_image_t& img = picture_.img;
    motionenc::ConvertBgrxToI420(data, ptrdiff_t(width_) * 4, width_, height_, img.plane[0],
                                 img.i_stride[0], img.plane[1], img.i_stride[1], img.plane[2],
                                 img.i_stride[2]);
    picture_.i_type = force_key_frame_ ? X264_TYPE_IDR : X264_TYPE_AUTO;
    picture_.i_pts = next_pts_++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t coded;
    const int size = x264_encoder_encode(x264_, &nals, &count, &picture_, &coded);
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

  void ForceKeyFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (x264_ != nullptr) force_key_frame_ = true;
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseLocked();
  }

 private:
  void CloseLocked() {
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
  return g_encoder.Encode(data, out, length);
}

void H264_Encode_ForceKeyFrame(void) { g_encoder.ForceKeyFrame(); }

void H264_Encode_Close(void) { g_encoder.Close(); }

}  // extern "C"
