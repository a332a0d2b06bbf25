#include "stillcodec/Stillcodec.h"

#include <turbojpeg.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

// JPEG frames carry 16-bit sizes.
constexpr int kMaxSide = 65535;

struct Encoder {
  tjhandle tj = nullptr;
  // Only for callers whose buffer is smaller than TurboJPEG's worst case: the picture is coded
  // here first and copied when it fits, so a short buffer is never written past. Grows, never
  // shrinks; most callers never touch it.
  std::vector<unsigned char> scratch;
};

int SubsamplingOf(int subsampling) {
  switch (subsampling) {
    case 420:
      return TJSAMP_420;
    case 422:
      return TJSAMP_422;
    case 444:
      return TJSAMP_444;
    default:
      return -1;
  }
}

int PixelFormatOf(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 24:
      return TJPF_BGR;
    case 32:
      return TJPF_BGRX;
    default:
      return -1;
  }
}

int Encode(Encoder& e, unsigned char* out, uint32_t* length, const unsigned char* data, int width,
           int height, int bitsPerPixel, int quality, int subsampling) {
  const int samp = SubsamplingOf(subsampling);
  const int format = PixelFormatOf(bitsPerPixel);
  if (out == nullptr || data == nullptr || width < 1 || height < 1 || width > kMaxSide ||
      height > kMaxSide || quality < 1 || quality > 100 || samp < 0 || format < 0)
    return STILLCODEC_E_ARGUMENT;
  const unsigned long capacity = *length;
  const unsigned long worst = tjBufSize(width, height, samp);
  if (worst == static_cast<unsigned long>(-1)) return STILLCODEC_E_ARGUMENT;
  const int pitch = width * (bitsPerPixel / 8);

  // TurboJPEG's no-reallocation mode assumes a buffer of its worst-case size; only such a buffer
  // is handed to it directly.
  const bool direct = capacity >= worst;
  if (!direct && e.scratch.size() < worst) e.scratch.resize(worst);
  unsigned char* target = direct ? out : e.scratch.data();
  unsigned long size = direct ? capacity : worst;
  if (tjCompress2(e.tj, data, width, pitch, height, format, &target, &size, samp, quality,
                  TJFLAG_NOREALLOC) != 0)
    return STILLCODEC_E_ENCODER;
  if (!direct) {
    if (size > capacity) return STILLCODEC_E_BUFFER_TOO_SMALL;
    std::memcpy(out, target, size);
  }
  *length = static_cast<uint32_t>(size);
  return STILLCODEC_OK;
}

}  // namespace

extern "C" {

STILLCODEC_HANDLE Stillcodec_Init(void) {
  auto* e = new (std::nothrow) Encoder;
  if (e == nullptr) return nullptr;
  e->tj = tjInitCompress();
  if (e->tj == nullptr) {
    delete e;
    return nullptr;
  }
  return e;
}

int Stillcodec_Encode(STILLCODEC_HANDLE handle, unsigned char* out, uint32_t* length,
                      const unsigned char* data, int width, int height, int bitsPerPixel,
                      int quality, int subsampling) {
  if (length == nullptr) return STILLCODEC_E_ARGUMENT;
  int rc = STILLCODEC_E_ARGUMENT;
  if (handle != nullptr) {
    try {
      rc = Encode(*static_cast<Encoder*>(handle), out, length, data, width, height, bitsPerPixel,
                  quality, subsampling);
    } catch (const std::bad_alloc&) {
      rc = STILLCODEC_E_NO_MEMORY;
    }
  }
  if (rc != STILLCODEC_OK) *length = 0;
  return rc;
}

void Stillcodec_Close(STILLCODEC_HANDLE handle) {
  auto* e = static_cast<Encoder*>(handle);
  if (e == nullptr) return;
  tjDestroy(e->tj);
  delete e;
}

}  // extern "C"
