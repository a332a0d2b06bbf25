/*
 * Tests Format, which fills printf-style formats, wide or narrow, from its parameters in turn. The
 * cases cover widths, flags, precision, length modifiers that cut or widen integers, text given
 * where a number is expected and the reverse, too few parameters, unknown conversions, narrow
 * results built as UTF-8, and widths too large to honour.
 */
#include "beamora/base/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace beamora::base {
namespace {

// A conversion with no parameter left prints nothing, and a null wide string prints "(null)".
TEST(FormatTest, MessageTableRowsTakeWideParametersInTurn) {
  EXPECT_EQ(Format(L"No TCP connection could be built to IP:%s Port:%s",
                   std::wstring(L"192.168.1.5"), L"515"),
            L"No TCP connection could be built to IP:192.168.1.5 Port:515");
  EXPECT_EQ(Format(L"Failed to create log file \"%s\"", L"C:\\\u65E5.log"),
            L"Failed to create log file \"C:\\\u65E5.log\"");
  EXPECT_EQ(Format(L"Login rejected. User name = %s, Password = %s", L"user"),
            L"Login rejected. User name = user, Password = ");  // missing: prints nothing
  EXPECT_EQ(Format(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)");
}

// Each row is formatted when the array is built. -1 under %u or %x reads as a 32-bit unsigned
// value; a width is only a minimum, so 0x1FF keeps three digits; h cuts 65541 = 65536 + 5 down to
// 5; %d keeps the low 32 bits of 0x100000001, giving 1, while %I64d keeps all of it; %S decodes
// narrow UTF-8 bytes; a number given to %s and text given to %d are printed as they are; an
// unknown conversion and a trailing lone % stay literal.
TEST(FormatTest, ConversionsTable) {
  struct Case {
    const wchar_t* format;
    std::wstring expected;
    std::wstring actual;
  } cases[] = {
      {L"%d", L"-42", Format(L"%d", -42)},
      {L"%i", L"7", Format(L"%i", 7)},
      {L"%u", L"4294967295", Format(L"%u", -1)},
      {L"%x", L"ffffffff", Format(L"%x", -1)},
      {L"%X", L"BEEF", Format(L"%X", 0xBEEF)},
      {L"%02X", L"0A", Format(L"%02X", 10)},
      {L"0x%02X", L"0x1FF", Format(L"0x%02X", 0x1FF)},
      {L"%5d|", L"   42|", Format(L"%5d|", 42)},
      {L"%-5d|", L"42   |", Format(L"%-5d|", 42)},
      {L"%05d", L"-0042", Format(L"%05d", -42)},
      {L"%+d", L"+5", Format(L"%+d", 5)},
      {L"%.3d", L"007", Format(L"%.3d", 7)},
      {L"%#x", L"0x1f", Format(L"%#x", 31)},
      {L"%o", L"17", Format(L"%o", 15)},
      {L"%c", L"A", Format(L"%c", L'A')},
      {L"%c int", L"\u00E9", Format(L"%c", 0xE9)},
      {L"%%", L"100%", Format(L"%d%%", 100)},
      {L"%8s|", L"     abc|", Format(L"%8s|", L"abc")},
      {L"%-8s|", L"abc     |", Format(L"%-8s|", L"abc")},
      {L"%.2s", L"ab", Format(L"%.2s", L"abc")},
      {L"%*d", L"   9", Format(L"%*d", 4, 9)},
      {L"%03d %03d", L"003 -07", Format(L"%03d %03d", 3, -7)},
      {L"%02hd", L"09:05", Format(L"%02hd:%02hd", short{9}, 65541)},  // h cuts to 16 bits
      {L"%d 64-bit", L"1", Format(L"%d", int64_t{0x100000001})},      // cut to 32 bits
      {L"%I64d", L"4294967297", Format(L"%I64d", int64_t{0x100000001})},
      {L"%lld", L"-9223372036854775808", Format(L"%lld", INT64_MIN)},
      {L"%llu", L"18446744073709551615", Format(L"%llu", UINT64_MAX)},
      {L"%ld", L"-1", Format(L"%ld", -1L)},
      {L"%S narrow", L"caf\u00E9", Format(L"%S", "caf\xC3\xA9")},
      {L"%s number", L"12", Format(L"%s", 12)},
      {L"%d text", L"abc", Format(L"%d", L"abc")},
      {L"unknown", L"%q%", Format(L"%q%", 1)},
      {L"no args", L"[]", Format(L"[%d%s]")},
  };
  // The format column only labels a failure.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.format;
}

// A narrow format turns wide parameters into UTF-8, so ü becomes the bytes C3 BC.
TEST(FormatTest, NarrowFormatsProduceUtf8) {
  EXPECT_EQ(Format("ErrorCode=%d -> %s", -6528001, L"No TCP \u00FC"),
            "ErrorCode=-6528001 -> No TCP \xC3\xBC");
  EXPECT_EQ(Format("%02hd:%02hd:%02hd.%03hd", 7, 5, 3, 9), "07:05:03.009");
  EXPECT_EQ(Format("StartPlayImage 0x%02X %d", 3, 1), "StartPlayImage 0x03 1");
  EXPECT_EQ(Format("http://%03d.%03d.%03d.%03d:%d%s", 192, 168, 1, 5, 8080, "/x"),
            "http://192.168.001.005:8080/x");
}

TEST(FormatTest, HugeWidthsAreCapped) {
  // A width far past any integer range is capped, leaving a result of 4096 characters.
  EXPECT_EQ(Format(L"%99999999999999999999d", 1).size(), 4096u);
  // A negative width from * left-justifies, as the - flag does.
  EXPECT_EQ(Format(L"%*s", -5, L"a"), L"a    ");
}

}  // namespace
}  // namespace beamora::base
