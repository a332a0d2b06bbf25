// The simulator's image-channel reader and decoder on arbitrary bytes fed in arbitrary pieces,
// as the image channel runs them: a record is decoded only into a 640 x 480 frame, so an
// announced rectangle (up to 4 GiB of raw pixels) must be refused before anything is allocated
// for it (run with -malloc_limit_mb to catch such an allocation).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ImageDecoder.h"
#include "ImageRecordReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 64;
  beamora::sim::ImageRecordReader reader;
  beamora::sim::ImageDecoder decoder;
  std::vector<uint8_t> pixels;
  for (size_t at = 1; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    if (!reader.Append({data + at, n})) return 0;
    for (;;) {
      beamora::sim::ImageRecordFields record;
      std::array<uint8_t, 4> sender{};
      const auto r = reader.Next(&record, &sender);
      if (r == beamora::sim::ImageRecordReader::Result::kNeedMore) break;
      if (r == beamora::sim::ImageRecordReader::Result::kError) return 0;
      if (r != beamora::sim::ImageRecordReader::Result::kRecord) continue;
      std::string error;
      if (decoder.Decode(record, 640, 480, &pixels, &error) ==
          beamora::sim::ImageDecoder::Result::kError)
        return 0;
    }
  }
  return 0;
}
