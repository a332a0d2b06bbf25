// The reader's entry points over libjpeg-turbo: the file is read whole (capped), decoded with
// the largest DCT reduction that still covers the image size, then area-resampled into place.

#include "stillread/Stillread.h"

#include <turbojpeg.h>

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "StillResample.h"

namespace {

// A still image larger than this is not a slide anyone shares; it also bounds the read.
constexpr long kMaxFileBytes = 256L * 1024 * 1024;
// Decoded pixels before resampling (JPEG sides go to 65,535; memory is the real limit).
constexpr long long kMaxDecodedPixels = 120LL * 1000 * 1000;
// Largest picture the reader writes into; the capture side uses the same bound.
constexpr int kMaxPictureSide = 16384;

struct TjFree {
  void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjFree>;

struct FileFree {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

int ReadFile(const char* path, std::vector<unsigned char>& bytes) {
  std::unique_ptr<std::FILE, FileFree> f(std::fopen(path, "rb"));
  if (!f) return STILLREAD_OPEN_FAILED;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return STILLREAD_OPEN_FAILED;
  const long size = std::ftell(f.get());
  if (size < 0) return STILLREAD_OPEN_FAILED;
  if (size > kMaxFileBytes) return STILLREAD_TOO_LARGE;
  if (std::fseek(f.get(), 0, SEEK_SET) != 0) return STILLREAD_OPEN_FAILED;
  try {
    bytes.resize(size_t(size));
  } catch (const std::bad_alloc&) {
    return STILLREAD_NO_MEMORY;
  }
  if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
    return STILLREAD_OPEN_FAILED;
  return STILLREAD_OK;
}

int ReadHeader(tjhandle tj, const std::vector<unsigned char>& bytes, int& width, int& height) {
  if (bytes.empty()) return STILLREAD_NOT_JPEG;
  int subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                          &height, &subsamp, &colorspace) != 0)
    return STILLREAD_NOT_JPEG;
  if (width <= 0 || height <= 0) return STILLREAD_NOT_JPEG;
  return STILLREAD_OK;
}

// The smallest libjpeg-turbo reduction whose result still covers want_w x want_h, so the
// resampler always shrinks (or keeps) and never has to invent detail.
tjscalingfactor PickScale(int width, int height, int want_w, int want_h) {
  tjscalingfactor best{1, 1};
  int count = 0;
  tjscalingfactor* factors = tjGetScalingFactors(&count);
  long long best_pixels = (long long)width * height;
  for (int i = 0; factors != nullptr && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num > f.denom) continue;
    const int w = TJSCALED(width, f), h = TJSCALED(height, f);
    if (w < want_w || h < want_h) continue;
    if ((long long)w * h < best_pixels) {
      best = f;
      best_pixels = (long long)w * h;
    }
  }
  return best;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetJpegHeader(int* width, int* height,
                                                                    const char* path) {
  if (width == nullptr || height == nullptr || path == nullptr) return STILLREAD_BAD_ARGUMENT;
  std::vector<unsigned char> bytes;
  if (const int rc = ReadFile(path, bytes); rc != STILLREAD_OK) return rc;
  TjHandle tj(tjInitDecompress());
  if (!tj) return STILLREAD_NO_MEMORY;
  int w = 0, h = 0;
  if (const int rc = ReadHeader(tj.get(), bytes, w, h); rc != STILLREAD_OK) return rc;
  *width = w;
  *height = h;
  return STILLREAD_OK;
}

extern "C" __attribute__((visibility("default"))) int LoadJpegFileZ(
    void* buffer, const char* path, int imageWidth, int imageHeight, int xOffset, int yOffset,
    int pictureWidth, int pictureHeight, int bitsPerPixel, int rgb565) {
  if (buffer == nullptr || path == nullptr) return STILLREAD_BAD_ARGUMENT;
  if (bitsPerPixel != 16 && bitsPerPixel != 32) return STILLREAD_BAD_ARGUMENT;
  if (pictureWidth <= 0 || pictureHeight <= 0 || imageWidth <= 0 || imageHeight <= 0)
    return STILLREAD_BAD_ARGUMENT;
  if (pictureWidth > kMaxPictureSide || pictureHeight > kMaxPictureSide) return STILLREAD_TOO_LARGE;
  if (xOffset < 0 || yOffset < 0 || imageWidth > pictureWidth - xOffset ||
      imageHeight > pictureHeight - yOffset)
    return STILLREAD_BAD_ARGUMENT;

  std::vector<unsigned char> bytes;
  if (const int rc = ReadFile(path, bytes); rc != STILLREAD_OK) return rc;
  TjHandle tj(tjInitDecompress());
  if (!tj) return STILLREAD_NO_MEMORY;
  int width = 0, height = 0;
  if (const int rc = ReadHeader(tj.get(), bytes, width, height); rc != STILLREAD_OK) return rc;

  const tjscalingfactor f = PickScale(width, height, imageWidth, imageHeight);
  const int dw = TJSCALED(width, f), dh = TJSCALED(height, f);
  if ((long long)dw * dh > kMaxDecodedPixels) return STILLREAD_TOO_LARGE;
  std::vector<unsigned char> decoded;
  try {
    decoded.resize(size_t(dw) * size_t(dh) * 4);
  } catch (const std::bad_alloc&) {
    return STILLREAD_NO_MEMORY;
  }
  // Warnings (a truncated scan) count as failures: the rest of such a picture is grey filler.
  if (tjDecompress2(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                    decoded.data(), dw, dw * 4, dh, TJPF_BGRX, TJFLAG_STOPONWARNING) != 0)
    return STILLREAD_DECODE_FAILED;

  const StillPicture out{static_cast<uint8_t*>(buffer),
                         StillreadStride(pictureWidth, bitsPerPixel),
                         pictureWidth,
                         pictureHeight,
                         bitsPerPixel,
                         rgb565 != 0};
  if (!ResampleInto(decoded.data(), dw, dh, long(dw) * 4, out, xOffset, yOffset, imageWidth,
                    imageHeight))
    return STILLREAD_NO_MEMORY;
  return STILLREAD_OK;
}
