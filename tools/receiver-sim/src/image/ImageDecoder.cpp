/*
 * Decodes one image record's payload by its coding byte: 2 is LZO-compressed raw pixels expanded
 * to B,G,R,A, 4 is a JPEG decompressed by libjpeg-turbo, and 7 is H.264 fed to libavcodec and
 * converted from 4:2:0 YUV. Decode fills a caller's vector, while DecodeInto paints a FrameBuffer:
 * JPEG and H.264 go straight into the frame's memory through PaintInPlace, and raw pixels go
 * through scratch_ and Paint. Both entry points check the rectangle against the frame before
 * anything is allocated. The JPEG handle and the H.264 state are made on first use and then kept.
 * The H.264 state remembers the last picture's planes, place and paint note, so a later picture
 * converts only the rows that changed.
 */
#include "ImageDecoder.h"

#include <lzo/lzo1x.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

#include "YuvToBgra.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace beamora::sim {

// Owns the libavcodec context, packet and frame, which the destructor frees, together with what
// the row-skipping conversion compares against.
struct ImageDecoder::H264 {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  // The payload copied with zeroed padding behind it, reused from record to record.
  std::vector<uint8_t> padded;
  // The last picture's planes: the sender codes the whole screen for every change, so most rows
  // of a picture decode to the bytes they had before, and where the frame still holds their
  // converted pixels they are left alone.
  std::vector<uint8_t> last_y, last_u, last_v;
  int last_width = 0, last_height = 0;
  bool last_full_range = false;
  // Where the last picture went into a frame, and the frame's note of that paint.
  int last_left = -1, last_top = -1;
  // Handed to PaintInPlace on every DecodeInto. Decode clears it because its Convert replaced the
  // last planes without painting any frame.
  uint64_t last_paint = 0;

  void Convert(const AVFrame& f, bool full_range, uint8_t* out, size_t stride, bool out_is_last);
  ~H264() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
};

namespace {

// Widens a 5-bit value by repeating its top bits below it: 31 gives 248|7 = 255, 16 gives 128|4 =
// 132, and 0 stays 0. Expand6 does the same for 6 bits: 63 gives 252|3 = 255.
uint8_t Expand5(unsigned v) { return uint8_t((v << 3) | (v >> 2)); }
uint8_t Expand6(unsigned v) { return uint8_t((v << 2) | (v >> 4)); }

}  // namespace

// Converts picture f into out (B, G, R, A rows stride bytes apart) and keeps f's planes as the
// last picture. out_is_last: out holds the last picture converted, so only the rows whose
// planes differ from it are converted (every row when the size or range changed). Rows go in
// pairs: two luma rows share one chroma row.
void ImageDecoder::H264::Convert(const AVFrame& f, bool full_range, uint8_t* out_origin,
                                 size_t stride, bool out_is_last) {
  // Chroma sizes round up. A width of 1919 gives 960 chroma columns. A height of 1081 gives 541
  // pairs, and the last pair has one luma row (min(2, 1081 - 1080) = 1).
  const int w = f.width, h = f.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  const bool same_kind = last_width == w && last_height == h && last_full_range == full_range;
  // A new size or range zeroes the kept planes; since only_changed is then false, every row is
  // converted.
  if (!same_kind) {
    last_y.assign(size_t(w) * h, 0);
    last_u.assign(size_t(cw) * ch, 0);
    last_v.assign(size_t(cw) * ch, 0);
    last_width = w, last_height = h, last_full_range = full_range;
  }
  const bool only_changed = same_kind && out_is_last;
  for (int pair = 0; pair < ch; ++pair) {
    const uint8_t* pu = f.data[1] + size_t(pair) * f.linesize[1];
    const uint8_t* pv = f.data[2] + size_t(pair) * f.linesize[2];
    uint8_t* keep_u = &last_u[size_t(pair) * cw];
    uint8_t* keep_v = &last_v[size_t(pair) * cw];
    const int rows = std::min(2, h - 2 * pair);
    // A pair is redone when either chroma row or any of its luma rows differs; the luma loop stops
    // at the first difference.
    bool changed =
        !only_changed || std::memcmp(pu, keep_u, cw) != 0 || std::memcmp(pv, keep_v, cw) != 0;
    for (int i = 0; i < rows && !changed; ++i) {
      const int y = 2 * pair + i;
      changed = std::memcmp(f.data[0] + size_t(y) * f.linesize[0], &last_y[size_t(y) * w], w) != 0;
    }
    // A skipped pair leaves both its output rows and the kept planes as they are, since they
    // already match.
    if (!changed) continue;
    // The kept planes take this picture's rows, so the next call compares against it.
    std::memcpy(keep_u, pu, cw);
    std::memcpy(keep_v, pv, cw);
    for (int i = 0; i < rows; ++i) {
      const int y = 2 * pair + i;
      const uint8_t* py = f.data[0] + size_t(y) * f.linesize[0];
      std::memcpy(&last_y[size_t(y) * w], py, w);
      YuvRowToBgra(full_range, py, pu, pv, out_origin + size_t(y) * stride, w);
    }
  }
}

ImageDecoder::ImageDecoder(bool rgb565) : rgb565_(rgb565) {}

ImageDecoder::~ImageDecoder() {
  if (jpeg_ != nullptr) tjDestroy(static_cast<tjhandle>(jpeg_));
}

namespace {

// Needs a non-empty rectangle whose right and bottom lie below the frame's width and height. For
// example, right 1919 fits a 1920-wide frame, but 1920 does not. Otherwise it writes the reason to
// *error.
bool InsideFrame(const ImageRecordFields& r, int frame_width, int frame_height,
                 std::string* error) {
  if (r.Width() > 0 && r.Height() > 0 && int64_t(r.right) < frame_width &&
      int64_t(r.bottom) < frame_height)
    return true;
  *error = "rectangle (" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + ") lies outside the " +
           std::to_string(frame_width) + "x" + std::to_string(frame_height) + " frame";
  return false;
}

}  // namespace

ImageDecoder::Result ImageDecoder::Decode(const ImageRecordFields& r, int frame_width,
                                          int frame_height, std::vector<uint8_t>* bgra,
                                          std::string* error) {
  // Checked before the switch, so no path allocates for a rectangle outside the frame.
  if (!InsideFrame(r, frame_width, frame_height, error)) return Result::kError;
  switch (r.format) {
    case 2:
      return DecodeRaw(r, bgra, error);
    case 4:
      return DecodeJpeg(r, bgra, error);
    case 7:
      return DecodeH264(r, error, [&](const AVFrame& f, bool full_range) {
        bgra->resize(size_t(f.width) * f.height * 4);
        // Every row is converted (out_is_last false), because the vector holds no earlier picture.
        h264_->Convert(f, full_range, bgra->data(), size_t(f.width) * 4, false);
        h264_->last_paint = 0;  // whatever a frame holds of this decoder is no longer its last
      });
    default:
      *error = "unknown coding";
      return Result::kError;
  }
}

ImageDecoder::Result ImageDecoder::DecodeInto(const ImageRecordFields& r, FrameBuffer& frame,
                                              std::string* error) {
  if (!InsideFrame(r, frame.width(), frame.height(), error)) return Result::kError;
  if (r.format == 4) {
    // Straight into the frame: through a picture of its own, a whole 3840 x 2160 screen cost the
    // one decoding thread a second 33 MB copy, and at 30 pictures a second it fell behind.
    void* tj = JpegFits(r, error);
    if (tj == nullptr) return Result::kError;
    // Stays false, and so becomes kError, if PaintInPlace never calls the callback.
    bool decoded = false;
    uint64_t last_paint = 0;
    frame.PaintInPlace(r.left, r.top, r.Width(), r.Height(), &last_paint,
                       [&](uint8_t* origin, size_t stride, bool) {
                         decoded = DecompressJpeg(tj, r, origin, stride, error);
                       });
    return decoded ? Result::kPicture : Result::kError;
  }
  // Raw pixels, and any unknown coding, go through Decode into scratch_. A picture that Paint
  // refuses becomes an error.
  if (r.format != 7) {
    const Result result = Decode(r, frame.width(), frame.height(), &scratch_, error);
    if (result == Result::kPicture &&
        !frame.Paint(r.left, r.top, r.Width(), r.Height(), scratch_)) {
      *error = "picture smaller than its rectangle";
      return Result::kError;
    }
    return result;
  }
  return DecodeH264(r, error, [&](const AVFrame& f, bool full_range) {
    H264& d = *h264_;
    // Untouched rows may be kept only when the last picture went to this same left and top. The
    // place is stored before painting, so the next picture compares against this one.
    const bool same_place = d.last_left == r.left && d.last_top == r.top;
    d.last_left = r.left, d.last_top = r.top;
    // The rectangle was checked against the frame, and the picture's size against the
    // rectangle.
    frame.PaintInPlace(r.left, r.top, f.width, f.height, &d.last_paint,
                       [&](uint8_t* origin, size_t stride, bool untouched) {
                         d.Convert(f, full_range, origin, stride, untouched && same_place);
                       });
  });
}

ImageDecoder::Result ImageDecoder::DecodeRaw(const ImageRecordFields& r, std::vector<uint8_t>* bgra,
                                             std::string* error) {
  // The static runs lzo_init once per process; a failure there fails every raw record afterwards.
  static const bool lzo_ready = lzo_init() == LZO_E_OK;
  if (!lzo_ready) {
    *error = "liblzo2 failed to start";
    return Result::kError;
  }
  raw_.resize(r.raw_size);
  // out_len goes in as the room in raw_ and comes back as the bytes actually written.
  lzo_uint out_len = r.raw_size;
  // The safe decompressor checks both buffers' ends: a hostile payload cannot write or read
  // past them.
  const int rc =
      lzo1x_decompress_safe(r.payload.data(), r.payload.size(), raw_.data(), &out_len, nullptr);
  // A failure code and an expansion shorter or longer than raw_size are both faults.
  if (rc != LZO_E_OK || out_len != r.raw_size) {
    *error = "LZO payload does not expand to the raw size (code " + std::to_string(rc) + ", " +
             std::to_string(out_len) + " of " + std::to_string(r.raw_size) + " bytes)";
    return Result::kError;
  }
  const size_t pixels = size_t(r.Width()) * r.Height();
  bgra->resize(pixels * 4);
  uint8_t* out = bgra->data();
  const uint8_t* in = raw_.data();
  for (size_t i = 0; i < pixels; ++i, out += 4) {
    // Depths 32 and 24 copy the B, G and R bytes (32 skips the fourth byte). Any other depth is
    // read as 16 little-endian bits. With rgb565, 0xF800 gives blue 0, green 0 and red 255. With
    // x1r5g5b5, 0x7C00 gives red 255.
    switch (r.bits_per_pixel) {
      case 32:
        out[0] = in[0], out[1] = in[1], out[2] = in[2];
        in += 4;
        break;
      case 24:
        out[0] = in[0], out[1] = in[1], out[2] = in[2];
        in += 3;
        break;
      default: {
        const unsigned v = in[0] | (in[1] << 8);
        in += 2;
        if (rgb565_) {
          out[0] = Expand5(v & 31), out[1] = Expand6((v >> 5) & 63), out[2] = Expand5(v >> 11);
        } else {
          out[0] = Expand5(v & 31), out[1] = Expand5((v >> 5) & 31),
          out[2] = Expand5((v >> 10) & 31);
        }
      }
    }
    // Every pixel comes out opaque, whatever its source had.
    out[3] = 0xFF;
  }
  return Result::kPicture;
}

void* ImageDecoder::JpegFits(const ImageRecordFields& r, std::string* error) {
  // A handle that failed to start leaves jpeg_ null, so the next JPEG tries again.
  if (jpeg_ == nullptr) jpeg_ = tjInitDecompress();
  tjhandle tj = static_cast<tjhandle>(jpeg_);
  if (tj == nullptr) {
    *error = "libjpeg-turbo failed to start";
    return nullptr;
  }
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  // An empty payload is refused before libjpeg-turbo sees it.
  if (r.payload.empty() || tjDecompressHeader3(tj, r.payload.data(), r.payload.size(), &w, &h,
                                               &subsampling, &colorspace) != 0) {
    *error = std::string("JPEG header unreadable: ") + tjGetErrorStr2(tj);
    return nullptr;
  }
  // The JPEG must match the rectangle exactly. A smaller one would leave pixels unwritten, and a
  // larger one would write past them.
  if (w != r.Width() || h != r.Height()) {
    *error = "JPEG is " + std::to_string(w) + "x" + std::to_string(h) + ", the rectangle " +
             std::to_string(r.Width()) + "x" + std::to_string(r.Height());
    return nullptr;
  }
  return tj;
}

bool ImageDecoder::DecompressJpeg(void* tj, const ImageRecordFields& r, uint8_t* origin,
                                  size_t stride, std::string* error) {
  // Rows are written with pitch stride as B,G,R,A using the accurate DCT, so a frame's stride and
  // a picture's Width() * 4 both work.
  if (tjDecompress2(static_cast<tjhandle>(tj), r.payload.data(), r.payload.size(), origin,
                    r.Width(), int(stride), r.Height(), TJPF_BGRA, TJFLAG_ACCURATEDCT) != 0) {
    *error = std::string("JPEG does not decode: ") + tjGetErrorStr2(static_cast<tjhandle>(tj));
    return false;
  }
  return true;
}

ImageDecoder::Result ImageDecoder::DecodeJpeg(const ImageRecordFields& r,
                                              std::vector<uint8_t>* bgra, std::string* error) {
  void* tj = JpegFits(r, error);
  if (tj == nullptr) return Result::kError;
  bgra->resize(size_t(r.Width()) * r.Height() * 4);
  return DecompressJpeg(tj, r, bgra->data(), size_t(r.Width()) * 4, error) ? Result::kPicture
                                                                           : Result::kError;
}

ImageDecoder::Result ImageDecoder::DecodeH264(
    const ImageRecordFields& r, std::string* error,
    const std::function<void(const AVFrame& picture, bool full_range)>& take) {
  // Any step that fails drops the half-built state, so h264_ stays null and the next H.264 record
  // retries.
  if (!h264_) {
    auto d = std::make_unique<H264>();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec != nullptr) d->context = avcodec_alloc_context3(codec);
    if (d->context != nullptr) {
      // One picture out per picture in: the sender's encoder never reorders.
      d->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
      // A single thread decodes, so each picture is finished when avcodec_receive_frame returns
      // it.
      d->context->thread_count = 1;
    }
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (d->context == nullptr || d->packet == nullptr || d->frame == nullptr ||
        avcodec_open2(d->context, codec, nullptr) < 0) {
      *error = "libavcodec has no H.264 decoder";
      return Result::kError;
    }
    h264_ = std::move(d);
  }
  H264& d = *h264_;
  // libavcodec reads a little past a packet's end; the padding keeps that inside our buffer.
  d.padded.assign(r.payload.begin(), r.payload.end());
  d.padded.resize(r.payload.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  d.packet->data = d.padded.data();
  d.packet->size = int(r.payload.size());
  int rc = avcodec_send_packet(d.context, d.packet);
  // The packet only points at padded, which stays ours; unref clears the packet for the next
  // record.
  av_packet_unref(d.packet);
  if (rc < 0) {
    *error = "H.264 payload refused by the decoder (" + std::to_string(rc) + ")";
    return Result::kError;
  }
  bool got = false;
  // Drains every picture the packet released. A bad format or size returns kError even if take
  // already ran for an earlier picture.
  while ((rc = avcodec_receive_frame(d.context, d.frame)) == 0) {
    const AVFrame* f = d.frame;
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) {
      *error = "H.264 picture is not 4:2:0";
      return Result::kError;
    }
    if (f->width != r.Width() || f->height != r.Height()) {
      *error = "H.264 picture is " + std::to_string(f->width) + "x" + std::to_string(f->height) +
               ", the rectangle " + std::to_string(r.Width()) + "x" + std::to_string(r.Height());
      return Result::kError;
    }
    // Full range comes from either the YUVJ pixel format or the frame's colour-range field.
    const bool full_range = f->format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG;
    take(*f, full_range);
    got = true;
  }
  // EAGAIN only means the decoder wants more input; anything other than it and EOF is a decoding
  // fault.
  if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
    *error = "H.264 payload does not decode (" + std::to_string(rc) + ")";
    return Result::kError;
  }
  // kNoPicture when the decoder took the packet but released nothing yet.
  return got ? Result::kPicture : Result::kNoPicture;
}

}  // namespace beamora::sim
