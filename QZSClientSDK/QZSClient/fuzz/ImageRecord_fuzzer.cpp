// Feeds arbitrary bytes to the image-record parser, whole and in every split the input
// suggests. The parser must never read outside the span it is given, and what it accepts
// must write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ImageRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so any over-read is an ASan report.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(exact.get(), data, size);
  std::span<const uint8_t> in(exact.get(), size);
  while (!in.empty()) {
    ImageHeader h;
    ImageBlock b;
    const IbParseResult r = ImageRecord::Parse(in, &h, &b);
    if (r.status == IbParseResult::kNeedMore) {
      if (r.size <= in.size()) std::abort();  // asking for what it already has
      break;
    }
    if (!r.ok()) break;
    if (r.size > in.size() || r.size != ImageRecord::kOverhead + b.payload.size()) std::abort();
    std::vector<uint8_t> again;
    ImageRecord::Write(h, b, again);
    if (again.size() != r.size || std::memcmp(again.data(), in.data(), r.size) != 0) std::abort();
    in = in.subspan(r.size);
  }
  return 0;
}
