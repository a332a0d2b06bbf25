/*
 * Puts the JPEG, H.264 and LZO encoders behind one object. Bind loads the chosen coding's entry
 * points, and for JPEG creates the Stillcodec handle once. InitH264 starts the H.264 encoder and
 * marks it running. The Encode methods take the caller's capacity and report the written length, 0
 * on failure. Close releases only what this object opened, and the destructor calls it.
 */
#include "IbBlockEncoder.h"

#include <algorithm>

#include "KVErrorHandler.h"

namespace {
// Stillcodec's subsampling argument for 4:2:0, and the depth the pipeline hands JPEG pixels at:
// B, G, R, X as captured.
constexpr int kSubsampling420 = 420;
constexpr int kJpegInputBits = 32;
}  // namespace

IbBlockEncoder::~IbBlockEncoder() { Close(); }

int IbBlockEncoder::Bind(ImageCoding coding, KVErrorHandler& failing) {
  if (coding == ImageCoding::kJpeg) {
    if (int rc = CodecLibraryHandles::BindStillcodec(still_, failing); rc != 0) return rc;
    // An existing handle is kept, so repeated Binds for JPEG do not create a second one.
    if (handle_ == nullptr) handle_ = still_.init();
    if (handle_ == nullptr) {
      failing.SetError(CodecLibraryHandles::kErrJpegLibrary, L"Stillcodec_Init", nullptr, __LINE__,
                       __FILE__);
      return CodecLibraryHandles::kErrJpegLibrary;
    }
    return 0;
  }
  if (coding == ImageCoding::kH264) return CodecLibraryHandles::BindMotionenc(motion_, failing);
  // Codings other than JPEG and H.264 bind no library here and succeed.
  return 0;
}

int IbBlockEncoder::InitH264(int width, int height, int quality, KVErrorHandler& failing) {
  // init stays null until Motionenc has been bound, so this fails before calling through it.
  if (motion_.init == nullptr) {
    failing.SetError(CodecLibraryHandles::kErrH264Library, L"H264_Encode_Init", nullptr, __LINE__,
                     __FILE__);
    return CodecLibraryHandles::kErrH264Library;
  }
  const int rc = motion_.init(width, height, quality);
  if (rc != 0) {
    failing.SetError(CodecLibraryHandles::kErrH264Library,
                     L"H264_Encode_Init " + std::to_wstring(width) + L"x" +
                         std::to_wstring(height) + L": " + std::to_wstring(rc),
                     std::wstring(), __LINE__, __FILE__);
    return CodecLibraryHandles::kErrH264Library;
  }
  // Set only after a successful init, so Close closes only an encoder this object started.
  h264Running_ = true;
  return 0;
}

int IbBlockEncoder::EncodeJpeg(const uint8_t* pixels, int width, int height, int quality,
                               uint8_t* out, size_t capacity, size_t* length) {
  // The codec takes a 32-bit in-out length, so the capacity is clamped to it. A larger buffer is
  // offered as UINT32_MAX bytes.
  uint32_t len = uint32_t(std::min<size_t>(capacity, UINT32_MAX));
  const int rc = still_.encode(handle_, out, &len, pixels, width, height, kJpegInputBits, quality,
                               kSubsampling420);
  *length = rc == 0 ? len : 0;
  return rc;
}

int IbBlockEncoder::EncodeH264(const uint8_t* pixels, uint8_t* out, size_t capacity,
                               size_t* length) {
  uint32_t len = uint32_t(std::min<size_t>(capacity, UINT32_MAX));
  const int rc = motion_.encode(pixels, out, &len);
  *length = rc == 0 ? len : 0;
  return rc;
}

int IbBlockEncoder::EncodeH264I420(const uint8_t* picture, uint8_t* out, size_t capacity,
                                   size_t* length, void (*taken)(void* context), void* context) {
  uint32_t len = uint32_t(std::min<size_t>(capacity, UINT32_MAX));
  const int rc = motion_.encodeI420(picture, out, &len, taken, context);
  *length = rc == 0 ? len : 0;
  return rc;
}

int IbBlockEncoder::EncodeRaw(const uint8_t* pixels, size_t size, uint8_t* out, size_t capacity,
                              size_t* length) {
  *length = capacity;
  // *length carries the capacity into Compress as the room available.
  return lzo_.Compress(pixels, size, out, length);
}

void IbBlockEncoder::Close() {
  if (handle_ != nullptr && still_.close != nullptr) still_.close(handle_);
  // Cleared in every case, so the next Bind for JPEG creates a fresh handle.
  handle_ = nullptr;
  if (h264Running_ && motion_.close != nullptr) motion_.close();
  h264Running_ = false;
}
