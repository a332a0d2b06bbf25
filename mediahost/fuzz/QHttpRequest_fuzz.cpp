// Feeds arbitrary bytes to the request parser as a peer would send them, in pieces whose size
// the first byte chooses, and reads requests until the input runs out, as a pipelining
// connection does; every Range read must be well-ordered.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "QHttpRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t pos = 0;
  mediahost::QLineReader reader([&](char* buffer, size_t len) {
    const size_t n = std::min({len, piece, input.size() - pos});
    std::memcpy(buffer, input.data() + pos, n);
    pos += n;
    return static_cast<int>(n);
  });
  for (int i = 0; i < 64; ++i) {
    mediahost::QHttpRequest request;
    if (request.read(reader) != mediahost::QHttpRequest::Status::kValid) break;
    if (request.url().empty() || request.line().size() > mediahost::QHttpRequest::kMaxLineChars ||
        request.headers().size() > mediahost::QHttpRequest::kMaxHeaders) {
      __builtin_trap();
    }
    const mediahost::QHttpRequest::ByteRange& range = request.range();
    if (range.end >= 0 && range.end < range.start) __builtin_trap();
  }
  return 0;
}
