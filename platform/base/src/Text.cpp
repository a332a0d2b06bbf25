/*
 * Converts wide strings to and from UTF-8 and UTF-16LE byte strings. Encoding reads wide text one
 * code point at a time with NextWide, which joins surrogate pairs and turns lone surrogates and
 * values above U+10FFFF into U+FFFD, then appends UTF-8 or little-endian UTF-16 bytes. Decoding
 * checks each byte sequence and puts one replacement character in place of each broken part.
 * Output buffers are reserved up front from the input length.
 */
#include "beamora/base/Text.h"

#include <cstdint>

namespace beamora::base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Reads one code point from wide text, joining a surrogate pair and replacing what no encoding
// can carry. Advances i.
char32_t NextWide(std::wstring_view text, size_t& i) {
  const char32_t c = static_cast<char32_t>(static_cast<uint32_t>(text[i++]));
  if (IsHighSurrogate(c) && i < text.size()) {
    const char32_t low = static_cast<char32_t>(static_cast<uint32_t>(text[i]));
    if (IsLowSurrogate(low)) {
      ++i;
      // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  // A high surrogate at the end of the text, or one without a low surrogate after it, also lands
  // here.
  if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF) return kReplacement;
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // NextWide caps c at 0x10FFFF, so four bytes are enough for every value that reaches this
    // branch.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16Le(std::string& out, char32_t c) {
  auto unit = [&out](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  if (c < 0x10000) {
    unit(c);
  } else {
    // For example, 0x1F600 minus 0x10000 is 0xF600, which gives the units D83D and DE00, each
    // written low byte first.
    c -= 0x10000;
    unit(0xD800 + (c >> 10));
    unit(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendUtf8(out, NextWide(text, i));
  return out;
}

std::wstring Utf8ToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out += static_cast<wchar_t>(b);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, which rules out overlong forms,
    // surrogates and values above U+10FFFF in one check (Unicode table 3-7).
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacementChar;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len; ++k) {
      // A sequence cut off by the end of the input stops here and gets a single replacement for
      // all the bytes read.
      if (i + k >= n) break;
      const unsigned char cb = p[i + k];
      const unsigned char min = k == 1 ? lo : 0x80;
      const unsigned char max = k == 1 ? hi : 0xBF;
      if (cb < min || cb > max) break;
      // For example, E2 82 AC: c starts at 0x2, becomes 0x82, and ends as 0x20AC.
      c = (c << 6) | (cb & 0x3F);
    }
    if (k == len) {
      out += static_cast<wchar_t>(c);
    } else {
      out += kReplacementChar;  // the maximal broken part, whatever its length
    }
    // Only the bytes consumed are skipped, so a rejected byte is read again as a new start. E0 80
    // gives one replacement for E0 and another for the lone 80.
    i += k;
  }
  return out;
}

std::string WideToUtf16Le(std::wstring_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size();) AppendUtf16Le(out, NextWide(text, i));
  return out;
}

std::wstring Utf16LeToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size() / 2 + 1);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t units = bytes.size() / 2;
  // The first byte of each pair is the low half.
  auto unit = [p](size_t k) { return static_cast<char32_t>(p[2 * k] | (p[2 * k + 1] << 8)); };
  for (size_t k = 0; k < units; ++k) {
    const char32_t c = unit(k);
    if (IsHighSurrogate(c) && k + 1 < units && IsLowSurrogate(unit(k + 1))) {
      out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      out += kReplacementChar;
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  // An odd trailing byte cannot form a unit and becomes one replacement character.
  if (bytes.size() % 2 != 0) out += kReplacementChar;
  return out;
}

}  // namespace beamora::base
