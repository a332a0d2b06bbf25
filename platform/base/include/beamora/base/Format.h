#pragma once
// A printf-style formatter for the system's message tables and log lines. Arguments are typed,
// so a mismatch between a conversion and its argument prints the argument in its own form
// instead of reading the wrong thing; a missing argument prints nothing.
//
// Conversions: %d %i %u %x %X %o %c %s %S %% with flags "-+ 0#", a width and a precision
// (digits or '*'), and the length prefixes h hh l ll I64 I32 z j t w. Integers are cut to the
// width the prefix names as on the platform the tables were written for (none and l: 32 bits,
// h: 16, hh: 8, ll and I64: 64), so "%02hd" and "%x" of -1 print as they did there. %s and %S
// take wide or narrow text alike; narrow text is UTF-8. Anything else is copied as it stands.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace beamora::base {

class FormatArg {
 public:
  enum class Kind { kSigned, kUnsigned, kChar, kWide, kNarrow };

  template <typename T>
  requires std::is_integral_v<T> FormatArg(
      T v) {  // NOLINT(google-explicit-constructor): arguments convert implicitly
    if constexpr (std::is_same_v<T, wchar_t> || std::is_same_v<T, char> ||
                  std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>) {
      kind_ = Kind::kChar;
      u_ = static_cast<uint32_t>(static_cast<std::make_unsigned_t<T>>(v));
    } else if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kSigned;
      s_ = v;
    } else {
      kind_ = Kind::kUnsigned;
      u_ = v;
    }
  }
  template <typename T>
  requires std::is_enum_v<T> FormatArg(T v)
      : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  // Text arguments are borrowed: they must outlive the Format call (a temporary in the call's
  // own expression does). A null pointer prints "(null)".
  FormatArg(const wchar_t* text) : kind_(Kind::kWide), wide_(text ? text : L"(null)") {}
  FormatArg(std::wstring_view text) : kind_(Kind::kWide), wide_(text) {}
  FormatArg(const std::wstring& text) : kind_(Kind::kWide), wide_(text) {}
  FormatArg(const char* text) : kind_(Kind::kNarrow), narrow_(text ? text : "(null)") {}
  FormatArg(std::string_view text) : kind_(Kind::kNarrow), narrow_(text) {}
  FormatArg(const std::string& text) : kind_(Kind::kNarrow), narrow_(text) {}

  Kind kind() const { return kind_; }
  int64_t as_signed() const { return s_; }
  uint64_t as_unsigned() const { return u_; }
  std::wstring_view wide() const { return wide_; }
  std::string_view narrow() const { return narrow_; }

 private:
  Kind kind_;
  int64_t s_ = 0;
  uint64_t u_ = 0;
  std::wstring_view wide_;
  std::string_view narrow_;
};

// Fills a wide format.
std::wstring FormatText(std::wstring_view format, std::initializer_list<FormatArg> args);
// Fills a narrow (UTF-8) format; the result is UTF-8.
std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
std::wstring Format(std::wstring_view format, const Args&... args) {
  return FormatText(format, {FormatArg(args)...});
}
template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatText(format, {FormatArg(args)...});
}

}  // namespace beamora::base
