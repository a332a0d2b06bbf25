#pragma once
// An image client's encoders: the Stillcodec handle and entry points for JPEG, Motionenc's
// entry points for H.264 (one encoder per process, as the library holds it), LZO1X-1 for raw
// blocks. Every encode writes into the caller's buffer with its capacity and fails rather than
// overflows. One thread at a time: Bind, InitH264 and Close on the controlling thread while the
// encode thread is not running; Encode on the encode thread.

#include <cstddef>
#include <cstdint>

#include "CodecLibraryHandles.h"
#include "ImageHeader.h"
#include "LzoBlockCompressor.h"

class KVErrorHandler;

class IbBlockEncoder {
 public:
  IbBlockEncoder() = default;
  ~IbBlockEncoder();
  IbBlockEncoder(const IbBlockEncoder&) = delete;
  IbBlockEncoder& operator=(const IbBlockEncoder&) = delete;

  // Binds the coding's library (JPEG: creates the Stillcodec handle when there is none).
  // 0, or the coding's error code recorded on failing.
  int Bind(ImageCoding coding, KVErrorHandler& failing);
  // H.264 only: (re)starts the process's encoder. 0, or -6528207 recorded on failing.
  int InitH264(int width, int height, int quality, KVErrorHandler& failing);

  // JPEG of width x height 32-bit B, G, R, X pixels at quality, 4:2:0. The codec's result (0 =
  // success).
  int EncodeJpeg(const uint8_t* pixels, int width, int height, int quality, uint8_t* out,
                 size_t capacity, size_t* length);
  // H.264 of the whole picture. 0 with *length 0: no output yet.
  int EncodeH264(const uint8_t* pixels, uint8_t* out, size_t capacity, size_t* length);
  // The same from a 4:2:0 picture (Motionenc's layout, I420Converter() writes it); only when
  // I420Converter() is not null. taken(context), when given, comes once, on this thread, as soon
  // as the encoder has read the picture: from then on it may be written again.
  int EncodeH264I420(const uint8_t* picture, uint8_t* out, size_t capacity, size_t* length,
                     void (*taken)(void* context) = nullptr, void* context = nullptr);
  // Motionenc's conversion into the pictures EncodeH264I420 takes, once bound; null when the
  // library codes 32-bit pictures only. Stateless: the capture thread may call it.
  decltype(&H264_Convert_I420) I420Converter() const { return motion_.convertI420; }
  // LZO1X-1 of size bytes.
  int EncodeRaw(const uint8_t* pixels, size_t size, uint8_t* out, size_t capacity, size_t* length);

  // Frees the Stillcodec handle (the next Bind creates one) and closes the H.264 encoder this
  // object started, so no encoder outlives the presentation.
  void Close();

 private:
  StillcodecEntryPoints still_;
  STILLCODEC_HANDLE handle_ = nullptr;
  MotionencEntryPoints motion_;
  bool h264Running_ = false;
  LzoBlockCompressor lzo_;
};
