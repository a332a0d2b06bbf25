#pragma once
// Which bytes of a file of known size one Range header asks for, as the "streaming" service
// answers it. Pure: no socket, no file.
//   absent, malformed or several ranges  -> the whole file (200)
//   "bytes=a-"                           -> a to the last byte
//   "bytes=a-b"                          -> a to b, b cut to the last byte
//   "bytes=a-0"                          -> a to the last byte (an end of 0 means the end)
//   "bytes=-n"                           -> the last n bytes (the whole file when n >= size)
//   a start at or past the size, "-0"    -> 416 with "Content-Range: bytes */size"
// The unit name before '=' is not checked, and a value without "unit=" reads the same.

#include <cstdint>
#include <string_view>

namespace mediahost {

class StreamRange {
 public:
  enum class Kind { kWhole, kPartial, kUnsatisfiable };
  Kind kind = Kind::kWhole;
  int64_t start = 0;  // first byte sent (kPartial); 0 otherwise
  int64_t end = -1;   // last byte sent, inclusive (kPartial)

  int64_t length() const { return end - start + 1; }

  // header: the Range header's value, or an empty view when the request has none.
  static StreamRange resolve(std::string_view header, int64_t size);
};

}  // namespace mediahost
