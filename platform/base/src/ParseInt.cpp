/*
 * Parses integers with std::from_chars in three layers. The prefix parser reads as many digits as
 * it can, records where it stopped and clamps the value to [min, max]. The whole parser also
 * demands that the number end the text, and ParseInt reduces that to an optional value. Explicit
 * instantiations cover eight standard integer types.
 */
#include "beamora/base/ParseInt.h"

#include <charconv>
#include <system_error>
#include <type_traits>

namespace beamora::base {

template <typename T>
ParsedInt<T> ParseIntPrefix(std::string_view text, T min, T max, IntRadix radix) {
  ParsedInt<T> out;
  size_t start = 0;
  int base = radix == IntRadix::kHexadecimal ? 16 : 10;
  // Only decimal-or-hex mode strips a 0x prefix; in plain hex mode "0x1f" stops after the "0",
  // giving 0 with end 1.
  if (radix == IntRadix::kDecimalOrHex && text.size() >= 2 && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  // from_chars takes a '-' for signed types; its hexadecimal form would also take "-ff", which a
  // hexadecimal field never holds.
  if (base == 16 && start < text.size() && text[start] == '-') return out;
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  T value = 0;
  const auto [stop, ec] = std::from_chars(first, last, value, base);
  // With no digits at the start, out is returned as it was built, its end not set.
  if (ec == std::errc::invalid_argument) return out;
  out.end = static_cast<size_t>(stop - text.data());
  if (ec == std::errc::result_out_of_range) {
    out.status = ParseIntStatus::kOutOfRange;
    // Overflow clamps toward the sign: for int, "-99999999999" gives min and "99999999999" gives
    // max, with end past all the digits.
    out.value = std::is_signed_v<T> && first < last && *first == '-' ? min : max;
    return out;
  }
  // A value the type holds but the caller's range does not: with min 1 and max 10, "42" gives
  // kOutOfRange, value 10, end 2.
  if (value < min || value > max) {
    out.status = ParseIntStatus::kOutOfRange;
    out.value = value < min ? min : max;
    return out;
  }
  out.status = ParseIntStatus::kOk;
  out.value = value;
  return out;
}

template <typename T>
ParsedInt<T> ParseIntWhole(std::string_view text, T min, T max, IntRadix radix) {
  ParsedInt<T> out = ParseIntPrefix(text, min, max, radix);
  // For "12ab" the prefix reads 12 with end 2, short of 4, so the result becomes kTrailingText
  // with value 0; an out-of-range number followed by text ends up the same way.
  if (out.status != ParseIntStatus::kNoNumber && out.end != text.size()) {
    out.status = ParseIntStatus::kTrailingText;
    out.value = 0;
  }
  return out;
}

template <typename T>
std::optional<T> ParseInt(std::string_view text, T min, T max, IntRadix radix) {
  const ParsedInt<T> out = ParseIntWhole(text, min, max, radix);
  if (!out) return std::nullopt;
  return out.value;
}

// The templates are defined only in this file, so each supported type is instantiated here for
// other files to link against.
#define BEAMORA_PARSE_INT_FOR(T)                                             \
  template ParsedInt<T> ParseIntPrefix<T>(std::string_view, T, T, IntRadix); \
  template ParsedInt<T> ParseIntWhole<T>(std::string_view, T, T, IntRadix);  \
  template std::optional<T> ParseInt<T>(std::string_view, T, T, IntRadix);

BEAMORA_PARSE_INT_FOR(short)
BEAMORA_PARSE_INT_FOR(unsigned short)
BEAMORA_PARSE_INT_FOR(int)
BEAMORA_PARSE_INT_FOR(unsigned int)
BEAMORA_PARSE_INT_FOR(long)
BEAMORA_PARSE_INT_FOR(unsigned long)
BEAMORA_PARSE_INT_FOR(long long)
BEAMORA_PARSE_INT_FOR(unsigned long long)

#undef BEAMORA_PARSE_INT_FOR

}  // namespace beamora::base
