/*
 * Table tests for the integer parsers across radixes, signed and unsigned types, and bounds.
 * ParseIntWhole must consume the whole text. ParseInt is its optional form and has a value exactly
 * when the status is kOk. ParseIntPrefix stops at the first character that cannot continue the
 * number and reports where in end. On kOutOfRange each parser gives the bound that was passed, and
 * on the other failures the tables expect 0.
 */
#include "beamora/base/ParseInt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace beamora::base {
namespace {

// One ParseIntWhole row: text is parsed as int64_t within [min, max] in the given radix.
struct WholeCase {
  const char* text;
  int64_t min;
  int64_t max;
  IntRadix radix;
  ParseIntStatus status;
  int64_t value;  // the number, or the bound passed on kOutOfRange
};

// The full int64_t range lets rows test overflow at the type's own limits rather than at a
// caller's bound.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(ParseIntTest, WholeTextSigned) {
  using S = ParseIntStatus;
  // "99999999999999999999999" overflows int64_t yet still reports kOutOfRange with bound 5. "+5"
  // and " 5" are kNoNumber because no plus sign or leading space is taken. "0x10" in pure hex is
  // kTrailingText: "0" parses and 'x' stops it. "1f" with kDecimalOrHex is decimal without the
  // prefix, so 'f' is trailing.
  const WholeCase cases[] = {
      {"0", 0, 10, IntRadix::kDecimal, S::kOk, 0},
      {"10", 0, 10, IntRadix::kDecimal, S::kOk, 10},
      {"-5", -10, 10, IntRadix::kDecimal, S::kOk, -5},
      {"11", 0, 10, IntRadix::kDecimal, S::kOutOfRange, 10},
      {"-11", -10, 10, IntRadix::kDecimal, S::kOutOfRange, -10},
      {"9223372036854775807", kMin, kMax, IntRadix::kDecimal, S::kOk, kMax},
      {"9223372036854775808", kMin, kMax, IntRadix::kDecimal, S::kOutOfRange, kMax},
      {"-9223372036854775808", kMin, kMax, IntRadix::kDecimal, S::kOk, kMin},
      {"-9223372036854775809", kMin, kMax, IntRadix::kDecimal, S::kOutOfRange, kMin},
      {"99999999999999999999999", 0, 5, IntRadix::kDecimal, S::kOutOfRange, 5},
      {"007", 0, 10, IntRadix::kDecimal, S::kOk, 7},
      {"", 0, 10, IntRadix::kDecimal, S::kNoNumber, 0},
      {"+5", 0, 10, IntRadix::kDecimal, S::kNoNumber, 0},
      {" 5", 0, 10, IntRadix::kDecimal, S::kNoNumber, 0},
      {"5 ", 0, 10, IntRadix::kDecimal, S::kTrailingText, 0},
      {"5x", 0, 10, IntRadix::kDecimal, S::kTrailingText, 0},
      {"1,000", 0, 5000, IntRadix::kDecimal, S::kTrailingText, 0},
      {"-", -10, 10, IntRadix::kDecimal, S::kNoNumber, 0},
      {"ff", 0, 255, IntRadix::kHexadecimal, S::kOk, 255},
      {"FF", 0, 255, IntRadix::kHexadecimal, S::kOk, 255},
      {"100", 0, 255, IntRadix::kHexadecimal, S::kOutOfRange, 255},
      {"0x10", 0, 255, IntRadix::kHexadecimal, S::kTrailingText, 0},
      {"-f", -255, 255, IntRadix::kHexadecimal, S::kNoNumber, 0},
      {"0x1F", 0, 255, IntRadix::kDecimalOrHex, S::kOk, 31},
      {"0X1f", 0, 255, IntRadix::kDecimalOrHex, S::kOk, 31},
      {"31", 0, 255, IntRadix::kDecimalOrHex, S::kOk, 31},
      {"0x", 0, 255, IntRadix::kDecimalOrHex, S::kNoNumber, 0},
      {"0x-1", -5, 255, IntRadix::kDecimalOrHex, S::kNoNumber, 0},
      {"1f", 0, 255, IntRadix::kDecimalOrHex, S::kTrailingText, 0},
  };
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    const ParsedInt<int64_t> got = ParseIntWhole<int64_t>(c.text, c.min, c.max, c.radix);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.value, c.value);
    // ParseInt must agree with ParseIntWhole on every row: a value only for kOk, and then the same
    // number.
    const std::optional<int64_t> plain = ParseInt<int64_t>(c.text, c.min, c.max, c.radix);
    EXPECT_EQ(plain.has_value(), c.status == S::kOk);
    if (plain) {
      EXPECT_EQ(*plain, c.value);
    }
  }
}

// An unsigned type takes no minus sign, and one past the type's maximum is refused rather than
// wrapped.
TEST(ParseIntTest, UnsignedTypesRefuseASign) {
  EXPECT_EQ(ParseInt<uint32_t>("-1", 0, UINT32_MAX), std::nullopt);
  EXPECT_EQ(ParseInt<uint32_t>("4294967295", 0, UINT32_MAX), UINT32_MAX);
  EXPECT_EQ(ParseInt<uint32_t>("4294967296", 0, UINT32_MAX), std::nullopt);
  EXPECT_EQ(ParseIntWhole<uint16_t>("65536", 0, 65535).status, ParseIntStatus::kOutOfRange);
  EXPECT_EQ(ParseInt<uint64_t>("ffffffffffffffff", 0, UINT64_MAX, IntRadix::kHexadecimal),
            UINT64_MAX);
  EXPECT_EQ(ParseInt<uint64_t>("18446744073709551616", 0, UINT64_MAX), std::nullopt);
}

TEST(ParseIntTest, PrefixStopsAtTheFirstCharacterThatCannotContinue) {
  struct Case {
    const char* text;
    IntRadix radix;
    ParseIntStatus status;
    int value;
    size_t end;
  };
  using S = ParseIntStatus;
  // "99999999999 rest" still consumes all 11 digits and reports the upper bound 1000. "0x1fz" ends
  // at 4 on 'z', and "abg" ends at 2 on 'g'.
  const Case cases[] = {
      {"123-456", IntRadix::kDecimal, S::kOk, 123, 3},
      {"42", IntRadix::kDecimal, S::kOk, 42, 2},
      {"-7;", IntRadix::kDecimal, S::kOk, -7, 2},
      {"x1", IntRadix::kDecimal, S::kNoNumber, 0, 0},
      {"99999999999 rest", IntRadix::kDecimal, S::kOutOfRange, 1000, 11},
      {"0x1fz", IntRadix::kDecimalOrHex, S::kOk, 31, 4},
      {"abg", IntRadix::kHexadecimal, S::kOk, 0xab, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    // Every row uses the bounds -1000 to 1000.
    const ParsedInt<int> got = ParseIntPrefix<int>(c.text, -1000, 1000, c.radix);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.end, c.end);
  }
}

TEST(ParseIntTest, ReadsOnlyTheGivenViewNotTheBytesAfterIt) {
  const char text[] = "12345";
  // The view covers only "12", so the result is 12 and the "345" after it is never read.
  EXPECT_EQ(ParseInt<int>(std::string_view(text, 2), 0, 100), 12);
}

}  // namespace
}  // namespace beamora::base
