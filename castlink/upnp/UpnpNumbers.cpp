#include "UpnpNumbers.h"

#include <charconv>
#include <limits>

namespace castlink {
namespace {

int ParseDigits(std::string_view text, int base, uint64_t* out) {
  if (text.empty()) return -1;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return -1;
  *out = value;
  return 0;
}

}  // namespace

int ParseUnsignedInt(std::string_view text, uint64_t* out) {
  // from_chars takes no '+' and no blanks; a '-' is not a digit either.
  return ParseDigits(text, 10, out);
}

int ParseHexUnsignedInt(std::string_view text, uint64_t* out) {
  // from_chars with base 16 reads no "0x" prefix, which chunk sizes never carry.
  return ParseDigits(text, 16, out);
}

int ParseInt(std::string_view text, int64_t* out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  if (ParseDigits(text, 10, &magnitude) != 0) return -1;
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  if (negative) {
    if (magnitude > kMaxPositive + 1) return -1;
    *out = magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                         : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > kMaxPositive) return -1;
    *out = static_cast<int64_t>(magnitude);
  }
  return 0;
}

}  // namespace castlink
