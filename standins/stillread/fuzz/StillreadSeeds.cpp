// Seed pictures for the Stillread fuzz target: small JPEG files of every kind the reader meets
// (grey and colour, each chroma subsampling, baseline and progressive, sizes that are no
// multiple of the 8 or 16 pixel blocks), so that fuzzing starts past the JPEG header instead of
// looking for its markers byte by byte. Made with libjpeg-turbo at build time, a few hundred
// bytes each.
//
// Usage: stillread_seeds FOLDER (created when missing). Exit 0 when every file was written.

#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Seed {
  const char* name;
  int width, height;
  int subsampling;  // TJSAMP_
  int quality;
  bool progressive;
};

constexpr Seed kSeeds[] = {
    {"grey-8x8.jpg", 8, 8, TJSAMP_GRAY, 75, false},
    {"420-16x16.jpg", 16, 16, TJSAMP_420, 50, false},
    {"422-17x9.jpg", 17, 9, TJSAMP_422, 90, false},
    {"444-9x13.jpg", 9, 13, TJSAMP_444, 30, false},
    {"440-24x15.jpg", 24, 15, TJSAMP_440, 60, false},
    {"411-35x7.jpg", 35, 7, TJSAMP_411, 80, false},
    {"420-progressive-33x25.jpg", 33, 25, TJSAMP_420, 85, true},
    {"444-progressive-40x30.jpg", 40, 30, TJSAMP_444, 80, true},
};

// A gradient with a box and a line across it: edges and flat areas in every block size.
std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(size_t(y) * w + x) * 4];
      q[0] = uint8_t(255 * x / w);
      q[1] = uint8_t(255 * y / h);
      q[2] = uint8_t((x + y) % 2 ? 40 : 200);
      q[3] = 0;
      if (x > w / 4 && x < w / 2 && y > h / 4 && y < h / 2) q[0] = q[1] = q[2] = 230;
      if (x == y) q[1] = 0;
    }
  }
  return p;
}

bool Write(const std::filesystem::path& folder, const Seed& s) {
  tjhandle tj = tjInitCompress();
  if (tj == nullptr) return false;
  const std::vector<uint8_t> pixels = Picture(s.width, s.height);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  bool ok = tjCompress2(tj, pixels.data(), s.width, s.width * 4, s.height, TJPF_BGRX, &jpeg, &size,
                        s.subsampling, s.quality, s.progressive ? TJFLAG_PROGRESSIVE : 0) == 0;
  if (ok) {
    std::ofstream out(folder / s.name, std::ios::binary | std::ios::trunc);
    ok = bool(out.write(reinterpret_cast<const char*>(jpeg), std::streamsize(size)));
  }
  if (!ok) std::fprintf(stderr, "stillread_seeds: %s: %s\n", s.name, tjGetErrorStr2(tj));
  tjFree(jpeg);
  tjDestroy(tj);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stillread_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "stillread_seeds: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  bool ok = true;
  for (const Seed& s : kSeeds) ok = Write(folder, s) && ok;
  return ok ? 0 : 1;
}
