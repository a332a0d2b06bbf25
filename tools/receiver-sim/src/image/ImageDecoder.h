#pragma once
// Turns one image record's payload into 32-bit B,G,R,A pixels of its rectangle: raw pixels
// through liblzo2, JPEG through libjpeg-turbo, H.264 through FFmpeg's libavcodec. One decoder
// per connection: H.264 pictures depend on the ones before them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FrameBuffer.h"
#include "ImageRecordReader.h"

struct AVFrame;

namespace beamora::sim {

class ImageDecoder {
 public:
  // rgb565: how 16-bit raw pixels are laid out (else x1r5g5b5), as the receiver announced.
  explicit ImageDecoder(bool rgb565 = true);
  ~ImageDecoder();
  ImageDecoder(const ImageDecoder&) = delete;
  ImageDecoder& operator=(const ImageDecoder&) = delete;

  enum class Result { kPicture, kNoPicture, kError };
  // Decodes the record into *bgra (Width() x Height() pixels, rows top first). kNoPicture: the
  // payload was taken but gave no picture yet (an H.264 decoder still buffering). A rectangle
  // that does not lie inside a frame of frame_width x frame_height is an error before anything
  // is allocated: its raw size may announce up to 4 GiB.
  Result Decode(const ImageRecordFields& record, int frame_width, int frame_height,
                std::vector<uint8_t>* bgra, std::string* error);
  // The same, painted into frame at the header's position (kNoPicture paints nothing). A JPEG
  // is decompressed straight into the frame (one that fails part way leaves what it decoded, as
  // a screen would). An H.264 picture is converted straight into the frame, and only the rows that
  // changed since this decoder's last picture while nothing else painted the frame in between: a
  // receiver pays for the pixels that changed, not for the whole screen twice over.
  Result DecodeInto(const ImageRecordFields& record, FrameBuffer& frame, std::string* error);

 private:
  Result DecodeRaw(const ImageRecordFields& r, std::vector<uint8_t>* bgra, std::string* error);
  Result DecodeJpeg(const ImageRecordFields& r, std::vector<uint8_t>* bgra, std::string* error);
  // The JPEG's header read and its size checked against the rectangle: the decompressor, or
  // null with *error.
  void* JpegFits(const ImageRecordFields& r, std::string* error);
  // Decompresses the record's JPEG into B,G,R,A rows stride bytes apart from origin.
  bool DecompressJpeg(void* tj, const ImageRecordFields& r, uint8_t* origin, size_t stride,
                      std::string* error);
  // Feeds the payload to libavcodec and hands each checked 4:2:0 picture to take (an AVFrame
  // and whether it is full range).
  Result DecodeH264(const ImageRecordFields& r, std::string* error,
                    const std::function<void(const AVFrame& picture, bool full_range)>& take);

  struct H264;
  const bool rgb565_;
  std::vector<uint8_t> raw_;
  std::vector<uint8_t> scratch_;  // raw pictures on their way into a frame
  void* jpeg_ = nullptr;          // tjhandle
  std::unique_ptr<H264> h264_;
};

}  // namespace beamora::sim
