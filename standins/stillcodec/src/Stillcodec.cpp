#include "stillcodec/Stillcodec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "beamora/base/BandPool.h"

namespace {

// JPEG frames carry 16-bit sizes.
constexpr int kMaxSide = 65535;
// Pictures from this many pixels on are coded in bands of rows on every CPU the process may use:
// a whole changed screen is one picture, and one thread coding it alone is what a frame waits
// for. Smaller ones code faster than a helper wakes up.
constexpr long kBandedPixels = 320L * 240;
// Bands per thread: a few, so that the shares even out when a helper starts late on a busy
// machine; each band costs a coder's setup and a restart in the stream.
constexpr int kBandsPerThread = 2;
// Beyond this many helpers the bands' setup and the memory's pace eat what more threads give.
constexpr int kMaxHelpers = 3;
// A restart interval is a 16-bit count of MCUs.
constexpr long kMaxRestartInterval = 65535;

// Where the parts of one band's JPEG lie: its frame header (SOF), its scan header (SOS) and the
// scan's coded data, which runs up to the end-of-image marker.
struct Layout {
  size_t sof = 0, sos = 0, data = 0;
};

// One band's coder and output, kept from picture to picture (the output grows to the largest
// band it held, and no further).
struct Band {
  tjhandle tj = nullptr;
  unsigned char* jpeg = nullptr;  // tjAlloc'd; TurboJPEG may replace it with a larger one
  unsigned long capacity = 0;
  unsigned long size = 0;
  bool ok = false;
  Layout layout;
};

struct Encoder {
  ~Encoder() {
    pool.reset();
    for (Band& b : bands) {
      if (b.tj != nullptr) tjDestroy(b.tj);
      tjFree(b.jpeg);
    }
    if (tj != nullptr) tjDestroy(tj);
  }

  tjhandle tj = nullptr;
  // Only for callers whose buffer is smaller than TurboJPEG's worst case: the picture is coded
  // here first and copied when it fits, so a short buffer is never written past. Grows, never
  // shrinks; most callers never touch it.
  std::vector<unsigned char> scratch;
  // Banded coding, made at the first large picture: helpers, and a coder per band.
  bool pool_tried = false;
  std::unique_ptr<beamora::base::BandPool> pool;
  std::vector<Band> bands;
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

// False for anything but one sequential Huffman-coded scan without restarts of its own (what
// TurboJPEG writes unless the environment asks it for optimised tables, progression or
// restarts): only such bands can be put together.
bool ReadLayout(const unsigned char* j, size_t n, Layout* l) {
  if (n < 6 || j[0] != 0xFF || j[1] != 0xD8 || j[n - 2] != 0xFF || j[n - 1] != 0xD9) return false;
  for (size_t at = 2; at + 4 <= n;) {
    const unsigned char marker = j[at + 1];
    const size_t length = size_t(j[at + 2]) << 8 | j[at + 3];
    if (j[at] != 0xFF || length < 2 || at + 2 + length > n) return false;
    if (marker == 0xC0 || marker == 0xC1) {
      if (length < 8) return false;
      l->sof = at;
    } else if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4) || marker == 0xDD) {
      return false;  // progressive, lossless or arithmetic coding, or restarts already
    } else if (marker == 0xDA) {
      l->sos = at;
      l->data = at + 2 + length;
      return l->sof != 0 && l->data <= n - 2;
    }
    at += 2 + length;
  }
  return false;
}

// One picture's bands, for the pool.
struct BandJob {
  Encoder* e;
  const unsigned char* data;
  int width, height, pitch, format, samp, quality;
  int band_rows;

  static void Code(void* context, int index) {
    const auto* job = static_cast<const BandJob*>(context);
    Band& b = job->e->bands[size_t(index)];
    const int top = index * job->band_rows;
    const int rows = std::min(job->band_rows, job->height - top);
    unsigned char* jpeg = b.jpeg;
    unsigned long size = b.capacity;
    b.ok = tjCompress2(b.tj, job->data + long(top) * job->pitch, job->width, job->pitch, rows,
                       job->format, &jpeg, &size, job->samp, job->quality, 0) == 0;
    // A buffer TurboJPEG replaced is at least as large as what it holds.
    b.capacity = jpeg == b.jpeg ? std::max(b.capacity, size) : size;
    b.jpeg = jpeg;
    b.size = b.ok ? size : 0;
  }
};

// The picture coded in bands of whole MCU rows on the pool, put together as one baseline JPEG
// whose restart interval is one band: each band's coded data is what a restart interval holds
// (its DC predictions start from zero, its last byte is padded with one bits), so the bands
// follow one another with a restart marker between them. The coefficients are those of the
// picture coded whole, so it decodes to the same pixels. STILLCODEC_E_ENCODER when TurboJPEG
// wrote something that cannot be put together.
int EncodeBanded(Encoder& e, unsigned char* out, uint32_t* length, const unsigned char* data,
                 int width, int height, int pitch, int format, int samp, int quality) {
  const int mcu_w = tjMCUWidth[samp], mcu_h = tjMCUHeight[samp];
  const long mcus_per_row = (width + mcu_w - 1) / mcu_w;
  const int mcu_rows = (height + mcu_h - 1) / mcu_h;
  const int wanted = kBandsPerThread * e.pool->Threads();
  long band_mcu_rows = (mcu_rows + wanted - 1) / wanted;
  band_mcu_rows = std::min(band_mcu_rows, kMaxRestartInterval / mcus_per_row);
  const int band_rows = int(band_mcu_rows) * mcu_h;
  const int count = (height + band_rows - 1) / band_rows;
  while (e.bands.size() < size_t(count)) {
    Band b;
    b.tj = tjInitCompress();
    if (b.tj == nullptr) return STILLCODEC_E_NO_MEMORY;
    e.bands.push_back(b);
  }
  BandJob job{&e, data, width, height, pitch, format, samp, quality, band_rows};
  e.pool->Run(count, &BandJob::Code, &job);

  size_t total = 0;
  const Band& first = e.bands[0];
  const Layout& f = first.layout;
  for (int i = 0; i < count; ++i) {
    Band& b = e.bands[size_t(i)];
    if (!b.ok) return STILLCODEC_E_ENCODER;
    Layout& l = b.layout;
    if (!ReadLayout(b.jpeg, b.size, &l)) return STILLCODEC_E_ENCODER;
    // Every band's tables and scan header must be the first band's: only the frame's height
    // differs.
    if (l.sof != f.sof || l.data != f.data || std::memcmp(b.jpeg, first.jpeg, l.sof + 5) != 0 ||
        std::memcmp(b.jpeg + l.sof + 7, first.jpeg + l.sof + 7, l.data - l.sof - 7) != 0)
      return STILLCODEC_E_ENCODER;
    total += b.size - 2 - l.data;  // the coded data, without the end-of-image marker
  }
  // The first band's headers, a restart interval, the bands with a marker between each two,
  // the end of the image.
  total += f.data + 6 + 2 * size_t(count - 1) + 2;
  if (total > *length) return STILLCODEC_E_BUFFER_TOO_SMALL;
  unsigned char* at = out;
  std::memcpy(at, first.jpeg, f.sos);
  at[f.sof + 5] = uint8_t(height >> 8);
  at[f.sof + 6] = uint8_t(height);
  at += f.sos;
  const long interval = band_mcu_rows * mcus_per_row;
  const unsigned char restart_interval[] = {
      0xFF, 0xDD, 0x00, 0x04, uint8_t(interval >> 8), uint8_t(interval)};
  at = std::copy(std::begin(restart_interval), std::end(restart_interval), at);
  at = std::copy(first.jpeg + f.sos, first.jpeg + f.data, at);
  for (int i = 0; i < count; ++i) {
    const Band& b = e.bands[size_t(i)];
    if (i > 0) {
      *at++ = 0xFF;
      *at++ = uint8_t(0xD0 + ((i - 1) & 7));
    }
    at = std::copy(b.jpeg + b.layout.data, b.jpeg + b.size - 2, at);
  }
  *at++ = 0xFF;
  *at++ = 0xD9;
  *length = uint32_t(at - out);
  return STILLCODEC_OK;
}

// Whether this picture is coded in bands; makes the helpers at the first that is.
bool Banded(Encoder& e, int width, int height, int samp) {
  if (long(width) * height < kBandedPixels || height < 2 * tjMCUHeight[samp]) return false;
  if (!e.pool_tried) {
    e.pool_tried = true;
    const int helpers = beamora::base::HelpersForAllowedCpus(kMaxHelpers);
    if (helpers > 0) e.pool = std::make_unique<beamora::base::BandPool>(helpers);
  }
  return e.pool != nullptr;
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

  // Bands that cannot be put together, or that do not fit a buffer the picture coded whole
  // (a few restart markers smaller) might: coded whole below.
  if (Banded(e, width, height, samp) && EncodeBanded(e, out, length, data, width, height, pitch,
                                                     format, samp, quality) == STILLCODEC_OK)
    return STILLCODEC_OK;
  *length = uint32_t(capacity);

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
    } catch (const std::system_error&) {  // the helpers could not be started
      rc = STILLCODEC_E_NO_MEMORY;
    }
  }
  if (rc != STILLCODEC_OK) *length = 0;
  return rc;
}

void Stillcodec_Close(STILLCODEC_HANDLE handle) { delete static_cast<Encoder*>(handle); }

}  // extern "C"
