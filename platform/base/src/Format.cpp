#include "beamora/base/Format.h"

#include <algorithm>

#include "beamora/base/Text.h"

namespace beamora::base {
namespace {

// A format is our own text, but a width or precision in it still sizes a buffer.
constexpr size_t kMaxWidth = 4096;

struct Spec {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  size_t width = 0;
  bool has_precision = false;
  size_t precision = 0;
  // Width in bits of the argument as the size prefix gives it: 8, 16, 32 or 64.
  int bits = 32;
  wchar_t conv = 0;
};

class Args {
 public:
  Args(const FormatArg* begin, const FormatArg* end) : it_(begin), end_(end) {}
  // Null once every argument is used, which makes further conversions print nothing.
  const FormatArg* Next() { return it_ == end_ ? nullptr : it_++; }

 private:
  const FormatArg* it_;
  const FormatArg* end_;
};

// Numbers always print in decimal here, whatever the conversion; a char argument becomes one
// character from its code.
std::wstring TextOf(const FormatArg& a) {
  switch (a.kind()) {
    case FormatArg::Kind::kWide:
      return std::wstring(a.wide());
    case FormatArg::Kind::kNarrow:
      return Utf8ToWide(a.narrow());
    case FormatArg::Kind::kChar:
      return std::wstring(1, static_cast<wchar_t>(a.as_unsigned()));
    case FormatArg::Kind::kSigned:
      return std::to_wstring(a.as_signed());
    case FormatArg::Kind::kUnsigned:
      return std::to_wstring(a.as_unsigned());
  }
  return {};
}

uint64_t RawBits(const FormatArg& a) {
  return a.kind() == FormatArg::Kind::kSigned ? static_cast<uint64_t>(a.as_signed())
                                              : a.as_unsigned();
}

// Never cuts the body; a width only adds spaces, after the body with '-', before it otherwise.
void Pad(std::wstring& out, const std::wstring& body, const Spec& s) {
  if (body.size() >= s.width) {
    out += body;
  } else if (s.left) {
    out += body;
    out.append(s.width - body.size(), L' ');
  } else {
    out.append(s.width - body.size(), L' ');
    out += body;
  }
}

std::wstring Digits(uint64_t v, unsigned base, bool upper) {
  const wchar_t* set = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
  std::wstring d;
  // A do-while so that zero still gives the digit "0".
  do {
    d += set[v % base];
    v /= base;
  } while (v != 0);
  std::reverse(d.begin(), d.end());
  return d;
}

void FormatInteger(std::wstring& out, const FormatArg& a, const Spec& s) {
  // For bits 16 the mask is 0xFFFF; 64 is taken apart because shifting by 64 is undefined.
  const uint64_t mask = s.bits == 64 ? ~0ull : (1ull << s.bits) - 1;
  const uint64_t raw = RawBits(a) & mask;
  std::wstring prefix;
  std::wstring digits;
  if (s.conv == L'd' || s.conv == L'i') {
    // Sign-extend the cut value.
    const uint64_t sign = 1ull << (s.bits - 1);
    // With bits 8 and raw 0xFF: (0xFF ^ 0x80) - 0x80 = 0x7F - 0x80 = -1.
    const int64_t v = static_cast<int64_t>((raw ^ sign) - sign);
    // Negated as unsigned so the most negative 64-bit value does not overflow.
    const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    digits = Digits(magnitude, 10, false);
    if (v < 0) {
      prefix = L"-";
    } else if (s.plus) {
      prefix = L"+";
    } else if (s.space) {
      prefix = L" ";
    }
  } else {
    const unsigned base = s.conv == L'o' ? 8 : (s.conv == L'u' ? 10 : 16);
    digits = Digits(raw, base, s.conv == L'X');
    // '#' adds 0x only to a non-zero hex value; octal gets a leading 0 only when its digits lack
    // one.
    if (s.alt && raw != 0 && base == 16) prefix = s.conv == L'X' ? L"0X" : L"0x";
    if (s.alt && base == 8 && digits[0] != L'0') prefix = L"0";
  }
  if (s.has_precision) {
    // A precision of 0 prints no digits for the value 0, as printf does.
    if (s.precision == 0 && raw == 0) digits.clear();
    if (digits.size() < s.precision) digits.insert(0, s.precision - digits.size(), L'0');
  } else if (s.zero && !s.left && prefix.size() + digits.size() < s.width) {
    digits.insert(0, s.width - prefix.size() - digits.size(), L'0');
  }
  Pad(out, prefix + digits, s);
}

void FormatOne(std::wstring& out, const FormatArg& a, const Spec& s) {
  const bool is_integer_conv = s.conv != L's' && s.conv != L'S' && s.conv != L'c' && s.conv != L'C';
  const bool is_number =
      a.kind() == FormatArg::Kind::kSigned || a.kind() == FormatArg::Kind::kUnsigned;
  // A char argument under an integer conversion prints its code.
  if (is_integer_conv && (is_number || a.kind() == FormatArg::Kind::kChar)) {
    FormatInteger(out, a, s);
    return;
  }
  if ((s.conv == L'c' || s.conv == L'C') && is_number) {
    // The low 16 bits, as a wide character argument is passed there.
    const auto c = static_cast<uint32_t>(RawBits(a) & (s.bits == 8 ? 0xFF : 0xFFFF));
    Pad(out, Utf16LeToWide(std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)}), s);
    return;
  }
  std::wstring text = TextOf(a);
  if (s.conv == L'c' || s.conv == L'C') text = text.substr(0, 1);
  if (s.has_precision && text.size() > s.precision) text.resize(s.precision);
  Pad(out, text, s);
}

size_t ReadNumber(std::wstring_view f, size_t& i) {
  size_t v = 0;
  while (i < f.size() && f[i] >= L'0' && f[i] <= L'9') {
    // Clamped at every digit, so a long run like "%99999d" gives width 4096 instead of
    // overflowing.
    v = std::min(kMaxWidth, v * 10 + static_cast<size_t>(f[i] - L'0'));
    ++i;
  }
  return v;
}

// A '*' width or precision takes the next argument; a negative width means left-justified.
int64_t StarValue(Args& args) {
  const FormatArg* a = args.Next();
  if (!a) return 0;
  // Signed values are cut to 32 bits; unsigned ones are masked to 31 bits so they never read as
  // negative; any other kind counts as 0.
  if (a->kind() == FormatArg::Kind::kSigned) return static_cast<int32_t>(a->as_signed());
  if (a->kind() == FormatArg::Kind::kUnsigned)
    return static_cast<int64_t>(a->as_unsigned() & 0x7FFFFFFF);
  return 0;
}

}  // namespace

std::wstring FormatText(std::wstring_view f, std::initializer_list<FormatArg> list) {
  Args args(list.begin(), list.end());
  std::wstring out;
  out.reserve(f.size() + 16);
  size_t i = 0;
  while (i < f.size()) {
    if (f[i] != L'%') {
      out += f[i++];
      continue;
    }
    const size_t start = i++;
    Spec s;
    for (; i < f.size(); ++i) {
      if (f[i] == L'-') {
        s.left = true;
      } else if (f[i] == L'+') {
        s.plus = true;
      } else if (f[i] == L' ') {
        s.space = true;
      } else if (f[i] == L'0') {
        s.zero = true;
      } else if (f[i] == L'#') {
        s.alt = true;
      } else {
        break;
      }
    }
    if (i < f.size() && f[i] == L'*') {
      ++i;
      const int64_t w = StarValue(args);
      // A width argument of -5 gives left justification with width 5.
      if (w < 0) s.left = true;
      s.width = std::min<size_t>(kMaxWidth, static_cast<size_t>(w < 0 ? -w : w));
    } else {
      s.width = ReadNumber(f, i);
    }
    if (i < f.size() && f[i] == L'.') {
      ++i;
      s.has_precision = true;
      if (i < f.size() && f[i] == L'*') {
        ++i;
        const int64_t p = StarValue(args);
        if (p < 0) {
          // A negative precision argument acts as if no precision were written.
          s.has_precision = false;
        } else {
          s.precision = std::min<size_t>(kMaxWidth, static_cast<size_t>(p));
        }
      } else {
        s.precision = ReadNumber(f, i);
      }
    }
    const std::wstring_view rest = f.substr(i);
    if (rest.starts_with(L"I64") || rest.starts_with(L"ll")) {
      s.bits = 64;
      i += rest.starts_with(L"I64") ? 3 : 2;
    } else if (rest.starts_with(L"I32")) {
      i += 3;
    } else if (rest.starts_with(L"hh")) {
      s.bits = 8;
      i += 2;
    } else if (!rest.empty() && rest[0] == L'h') {
      s.bits = 16;
      ++i;
    } else if (!rest.empty() &&
               (rest[0] == L'z' || rest[0] == L'j' || rest[0] == L't' || rest[0] == L'I')) {
      s.bits = 64;
      ++i;
    } else if (!rest.empty() && (rest[0] == L'l' || rest[0] == L'w' || rest[0] == L'L')) {
      ++i;
    }
    // A format ending inside a specification is copied out from its '%', so "50%" stays "50%".
    if (i >= f.size()) {
      out.append(f.substr(start));
      break;
    }
    s.conv = f[i++];
    switch (s.conv) {
      case L'%':
        out += L'%';
        break;
      case L'd':
      case L'i':
      case L'u':
      case L'x':
      case L'X':
      case L'o':
      case L'c':
      case L'C':
      case L's':
      case L'S':
        if (const FormatArg* a = args.Next()) FormatOne(out, *a, s);
        break;
      default:
        // Unknown conversions such as "%q" are copied out and take no argument.
        out.append(f.substr(start, i - start));
        break;
    }
  }
  return out;
}

std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args) {
  return WideToUtf8(FormatText(Utf8ToWide(format), args));
}

}  // namespace beamora::base
