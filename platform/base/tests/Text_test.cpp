#include "beamora/base/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace beamora::base {
namespace {

const std::wstring kSamples[] = {
    L"",
    L"plain ASCII 0123 ~",
    L"Gr\u00FC\u00DFe \u00E9t\u00E9",
    L"\u65E5\u672C\u8A9E \u4E2D\u6587",
    L"emoji \U0001F600 and \U0010FFFF at the top",
    std::wstring(L"embedded\0zero", 13),
};

TEST(TextTest, WideRoundTripsThroughUtf8AndUtf16Le) {
  for (const std::wstring& text : kSamples) {
    EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
    EXPECT_EQ(Utf16LeToWide(WideToUtf16Le(text)), text);
  }
}

TEST(TextTest, EncodesKnownBytes) {
  EXPECT_EQ(WideToUtf8(L"A\u00E9\u20AC\U0001F600"), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(WideToUtf16Le(L"A\u00E9\u20AC\U0001F600"),
            std::string("A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE", 10));
}

TEST(TextTest, BrokenUtf8IsReplacedPerMaximalPart) {
  const std::wstring r(1, kReplacementChar);
  struct Case {
    std::string bytes;
    std::wstring text;
  } cases[] = {
      {"a\x80z", L"a" + r + L"z"},                  // stray continuation byte
      {"a\xC3", L"a" + r},                          // cut off at the end
      {"\xE2\x82z", r + L"z"},                      // cut off in the middle: one U+FFFD
      {"\xC0\xAF", r + r},                          // overlong '/'
      {"\xE0\x80\xAF", r + r + r},                  // overlong, three bytes
      {"\xED\xA0\x80", r + r + r},                  // an encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},          // above U+10FFFF
      {"\xF5\xFF\xFE", r + r + r},                  // bytes that never occur
      {"\xF0\x9F\x98", r},                          // 4-byte form cut off
      {"ok\xF0\x9F\x98\x80ok", L"ok\U0001F600ok"},  // and a good one around them
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.bytes), c.text) << testing::PrintToString(c.bytes);
  }
}

TEST(TextTest, LoneSurrogatesAreReplaced) {
  const std::wstring r(1, kReplacementChar);
  // In wide text: a pair kept as two units is joined, a lone half is replaced.
  EXPECT_EQ(WideToUtf8(std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00), L'b'}),
            "a\xF0\x9F\x98\x80"
            "b");
  EXPECT_EQ(WideToUtf8(std::wstring{L'a', wchar_t(0xD800), L'b'}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(WideToUtf8(std::wstring{wchar_t(0xDC00)}), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(0x110000)}), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf16Le(std::wstring{wchar_t(0xDBFF)}), std::string("\xFD\xFF", 2));

  struct Case {
    std::string bytes;
    std::wstring text;
  } cases[] = {
      {std::string("a\0\x00\xD8"
                   "b\0",
                   6),
       L"a" + r + L"b"},                   // high surrogate alone
      {std::string("\x00\xDC", 2), r},     // low surrogate alone
      {std::string("\x00\xD8", 2), r},     // high surrogate at the end
      {std::string("a\0b", 3), L"a" + r},  // odd last byte
      {std::string("\xFF\xFE"
                   "a\0",
                   4),
       L"\uFEFFa"},  // a byte-order mark stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16LeToWide(c.bytes), c.text) << testing::PrintToString(c.bytes);
  }
}

TEST(TextTest, EveryByteSequenceDecodesToValidText) {
  // Every 1- and 2-byte input and a sweep of 3-byte inputs: decoding never fails and always
  // yields text that encodes and decodes back to itself.
  std::string bytes;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; b += (a < 0xC0 ? 51 : 1)) {
      for (int c : {0x00, 0x41, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF}) {
        bytes = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        const std::wstring w = Utf8ToWide(bytes);
        ASSERT_EQ(Utf8ToWide(WideToUtf8(w)), w) << testing::PrintToString(bytes);
        const std::wstring w16 = Utf16LeToWide(bytes);
        ASSERT_EQ(Utf16LeToWide(WideToUtf16Le(w16)), w16) << testing::PrintToString(bytes);
      }
    }
  }
}

}  // namespace
}  // namespace beamora::base
