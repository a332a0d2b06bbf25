#pragma once
// JPEG files for the tests that read still images. Header only: a test program that includes it
// links libturbojpeg itself.

#include <turbojpeg.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace beamora::test {

// Encodes a width x height picture of 32-bit B, G, R, X pixels (rows packed, top row first) and
// writes it to path. subsampling is a TJSAMP_ value. True when the whole file was written.
inline bool WriteJpegFile(const std::filesystem::path& path, const uint8_t* bgrx, int width,
                          int height, int quality, int subsampling = TJSAMP_444) {
  tjhandle tj = tjInitCompress();
  if (tj == nullptr) return false;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  bool ok = tjCompress2(tj, bgrx, width, width * 4, height, TJPF_BGRX, &jpeg, &size, subsampling,
                        quality, 0) == 0;
  if (ok) {
    std::ofstream out(path, std::ios::binary);
    ok = bool(out.write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(size)));
  }
  tjFree(jpeg);
  tjDestroy(tj);
  return ok;
}

}  // namespace beamora::test
