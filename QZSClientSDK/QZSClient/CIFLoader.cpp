/*
 * Loads one still picture through a dynamically loaded reader library and delivers it as one
 * full-frame image block. Open resolves the two entry points, reads the header, and fits the image
 * inside the requested picture without enlarging it. It then allocates a row-padded buffer and
 * decodes into it centered, retrying both allocation and decoding. Start hands the buffer to the
 * callback once. Close drops the buffer and the library. SetColorFormat, SetBitCount and
 * Set16BitRGB keep bits_, rgb565_ and color_format_ consistent.
 */
#include "CIFLoader.h"

#include <algorithm>
#include <new>
#include <utility>

#include "LogPrint.h"
#include "beamora/base/Text.h"

namespace {

// Allocation and decoding are retried: a large picture may fail while memory is tight for a
// moment (another capture being released).
constexpr int kAllocationTries = 10;
constexpr int kLoadTries = 10;

}  // namespace

CIFLoader::CIFLoader(std::wstring path, std::string reader)
    : path_(std::move(path)), reader_name_(std::move(reader)) {}

CIFLoader::~CIFLoader() { Close(); }

// Always reports 0 x 0.
void CIFLoader::GetWindowSize(int& width, int& height) { width = height = 0; }

void CIFLoader::SetColorFormat(COLOR_FORMAT format) {
  color_format_ = format;
  // Formats not listed leave bits_ and rgb565_ unchanged.
  switch (format) {
    case COLOR_FORMAT_RGB555:
      bits_ = 16, rgb565_ = false;
      break;
    case COLOR_FORMAT_RGB565:
      bits_ = 16, rgb565_ = true;
      break;
    case COLOR_FORMAT_BGRX32:
    case COLOR_FORMAT_BGRA32:
    case COLOR_FORMAT_BGRX32_OPAQUE:
      bits_ = 32;
      break;
    default:
      break;
  }
}

void CIFLoader::DeriveFormat() {
  // A depth of 32 always maps to BGRX32, even after BGRA32 was set. Other depths leave
  // color_format_ unchanged.
  if (bits_ == 32) color_format_ = COLOR_FORMAT_BGRX32;
  if (bits_ == 16) color_format_ = rgb565_ ? COLOR_FORMAT_RGB565 : COLOR_FORMAT_RGB555;
}

void CIFLoader::SetBitCount(uint16_t bits) {
  bits_ = bits;
  DeriveFormat();
}

void CIFLoader::Set16BitRGB(bool rgb565) {
  rgb565_ = rgb565;
  DeriveFormat();
}

int CIFLoader::Open(SHOTR_CALLBACK callback, void* context, int width, int height) {
  // Close first, so a repeated Open drops the earlier buffer, entry points and library.
  Close();
  callback_ = callback;
  context_ = context;
  if (!reader_.IsLoaded()) {
    reader_ = beamora::base::SharedLibrary::Load(reader_name_);
    if (!reader_.IsLoaded()) return kReaderMissing;
  }
  get_header_ = reader_.Function<int(int*, int*, const char*)>("GetJpegHeader");
  load_file_ = reader_.Function<int(void*, const char*, int, int, int, int, int, int, int, int)>(
      "LoadJpegFileZ");
  if (get_header_ == nullptr || load_file_ == nullptr) return kEntryPointMissing;

  const std::string path = beamora::base::WideToUtf8(path_);
  int rc = get_header_(&file_width_, &file_height_, path.c_str());
  KV_LOG(LogLevel::kInfo, "Get jpeg file header str:%s ret:%d Width:%d Height:%d", path.c_str(), rc,
         file_width_, file_height_);
  // A nonzero header result is returned unchanged.
  if (rc != 0) return rc;
  if (file_width_ <= 0 || file_height_ <= 0) return STILLREAD_NOT_JPEG;

  // Fit without enlarging: the image keeps its size when it fits, else shrinks along the
  // tighter side.
  const float sx = float(width) / float(file_width_);
  const float sy = float(height) / float(file_height_);
  // Example: a 1920x1080 file into 960x720 gives sx 0.5 and sy 0.667. Since sx < sy, the image is
  // 960x540. A width or height of 0 or less keeps the file size.
  if ((sx >= 1 && sy >= 1) || width <= 0 || height <= 0) {
    image_width_ = file_width_;
    image_height_ = file_height_;
  } else if (sx < sy) {
    image_width_ = width;
    image_height_ = int(float(file_height_) * sx);
  } else {
    image_width_ = int(float(file_width_) * sy);
    image_height_ = height;
  }
  // Keeps extremely thin results from scaling to zero pixels.
  image_width_ = std::max(1, image_width_);
  image_height_ = std::max(1, image_height_);
  picture_width_ = width > 0 ? width : image_width_;
  picture_height_ = height > 0 ? height : image_height_;
  // Any depth other than 16 or 32 is forced to 32.
  if (bits_ != 16 && bits_ != 32) bits_ = 32, DeriveFormat();
  // Row bytes are rounded up to a multiple of 4 and converted back to pixels. Width 101 at 16 bits
  // gives 202 bytes, rounded to 204, which is 102 pixels. At 32 bits the width is unchanged.
  buffer_width_ = int((long(picture_width_) * bits_ / 8 + 3) / 4 * 32 / bits_);

  // Rows with their padding: stride x height, the layout the reader writes.
  const size_t bytes = size_t(StillreadStride(picture_width_, bits_)) * size_t(picture_height_);
  bool allocated = false;
  // Only bad_alloc is retried. Other exceptions propagate.
  for (int i = 0; i < kAllocationTries && !allocated; ++i) {
    try {
      buffer_.assign(bytes, 0);
      allocated = true;
    } catch (const std::bad_alloc&) {
    }
  }
  if (!allocated) return kNoMemory;

  // Centering offsets. For the 960x720 example, y = (720 - 540) / 2 = 90.
  const int x = (picture_width_ - image_width_) / 2;
  const int y = (picture_height_ - image_height_) / 2;
  rc = -1;
  // Up to kLoadTries decode attempts, stopping at the first 0.
  for (int i = 0; i < kLoadTries && rc != 0; ++i)
    rc = load_file_(buffer_.data(), path.c_str(), image_width_, image_height_, x, y, picture_width_,
                    picture_height_, bits_, rgb565_ ? 1 : 0);
  KV_LOG(LogLevel::kInfo, "Load jpeg file str:%s iw:%d ih:%d dw:%d dh:%d bbp:%d 565:%d ret:%d",
         path.c_str(), image_width_, image_height_, picture_width_, picture_height_, int(bits_),
         int(rgb565_), rc);
  if (rc != 0) buffer_.clear();  // a half-decoded picture is never delivered
  return rc;
}

void CIFLoader::GetFrameBufSize(int& width, int& height) {
  width = buffer_width_;
  height = picture_height_;
}

bool CIFLoader::Start() {
  // Without a picture or a callback this returns true and delivers nothing.
  if (buffer_.empty() || callback_ == nullptr) return true;
  IMAGE_BLOCK block{};
  block.data = buffer_.data();
  block.timeStamp = 0;
  block.size = uint32_t(buffer_.size());
  // The block's row length is the padded buffer width, so consumers step rows as they lie.
  block.width = buffer_width_;
  block.height = picture_height_;
  block.left = 0;
  block.top = 0;
  block.right = picture_width_ - 1;
  block.bottom = picture_height_ - 1;
  block.fullFrame = 1;
  block.refresh = 0;
  block.bottomUp = 0;
  block.fragNum = 1;
  block.fragTotal = 1;
  block.srcFormat = color_format_;
  block.colorFormat = color_format_;
  // The status reads running only while the callback runs, and paused after it returns.
  status_ = STATUS_RUNNING;
  callback_(&block, context_);
  status_ = STATUS_PAUSED;
  return true;
}

void CIFLoader::Close() {
  Stop();
  reader_ = beamora::base::SharedLibrary();
  // The entry points are cleared together with the library so none is kept pointing into it.
  get_header_ = nullptr;
  load_file_ = nullptr;
  buffer_.clear();
  // Requests release of the buffer's capacity, not just its contents.
  buffer_.shrink_to_fit();
}
