// Feeds arbitrary Range values and file sizes to the range resolver that the "streaming" service
// serves files by (the request parser has its own target): the first eight bytes are the file
// size, the rest the header value. Whatever it reads, the bytes it asks for lie inside the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "StreamRange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(int64_t)) return 0;
  int64_t fileSize = 0;
  std::memcpy(&fileSize, data, sizeof fileSize);
  if (fileSize < 0) fileSize = -(fileSize + 1);
  const std::string_view header(reinterpret_cast<const char*>(data + sizeof fileSize),
                                size - sizeof fileSize);
  const mediahost::StreamRange range = mediahost::StreamRange::resolve(header, fileSize);
  switch (range.kind) {
    case mediahost::StreamRange::Kind::kPartial:
      if (range.start < 0 || range.start > range.end || range.end >= fileSize ||
          range.length() <= 0 || range.length() > fileSize) {
        __builtin_trap();
      }
      break;
    case mediahost::StreamRange::Kind::kWhole:
      if (range.start != 0) __builtin_trap();
      break;
    case mediahost::StreamRange::Kind::kUnsatisfiable:
      break;
  }
  return 0;
}
