#pragma once
// The one integer parser for numbers read from a peer or a file: an explicit range, an overflow
// check, no locale, no leading white space and no '+'. A '-' is taken for signed types only.

#include <cstddef>
#include <optional>
#include <string_view>

namespace beamora::base {

enum class IntRadix {
  kDecimal,
  kHexadecimal,  // digits only: no "0x"
  // "0x" or "0X" in front selects hexadecimal, anything else is decimal. No sign with "0x".
  kDecimalOrHex,
};

enum class ParseIntStatus {
  kOk,
  kNoNumber,      // no digit where the number should start
  kTrailingText,  // whole-text form only: something follows the digits
  kOutOfRange,    // digits that overflow the type or leave [min, max]
};

template <typename T>
struct ParsedInt {
  ParseIntStatus status = ParseIntStatus::kNoNumber;
  // The number when kOk; on kOutOfRange the bound it passed (min for a too small number, max for
  // a too large one), so a caller that saturates can take it as it is; otherwise 0.
  T value = 0;
  // Characters taken (sign, "0x" and digits); 0 on kNoNumber.
  size_t end = 0;
  explicit operator bool() const { return status == ParseIntStatus::kOk; }
};

// Reads the number at the start of text and stops at the first character that cannot continue it
// (end tells where). Instantiated for short, int, long, long long and their unsigned types.
template <typename T>
ParsedInt<T> ParseIntPrefix(std::string_view text, T min, T max,
                            IntRadix radix = IntRadix::kDecimal);

// The number that fills the whole text, or nullopt (empty, malformed, trailing text, out of range).
template <typename T>
std::optional<T> ParseInt(std::string_view text, T min, T max, IntRadix radix = IntRadix::kDecimal);

// ParseInt's full status, for callers that treat "too large" apart from "malformed".
template <typename T>
ParsedInt<T> ParseIntWhole(std::string_view text, T min, T max,
                           IntRadix radix = IntRadix::kDecimal);

}  // namespace beamora::base
