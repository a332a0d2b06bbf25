#pragma once
// Conversions between the system's wide text (std::wstring, one code point per wchar_t here)
// and the byte forms it meets on the wire, in files and in the log: UTF-8 and UTF-16LE.
// Invalid input never fails and never crashes: each broken sequence becomes U+FFFD.

#include <string>
#include <string_view>

namespace beamora::base {

inline constexpr wchar_t kReplacementChar = L'\xFFFD';

// Wide text to UTF-8. A surrogate pair kept in two wchar_t (text that came from UTF-16 unit by
// unit) is joined; a lone surrogate or a value above U+10FFFF becomes U+FFFD.
std::string WideToUtf8(std::wstring_view text);
// UTF-8 to wide text. Overlong forms, encoded surrogates, values above U+10FFFF, stray
// continuation bytes and cut-off sequences each become one U+FFFD per maximal broken part.
std::wstring Utf8ToWide(std::string_view bytes);

// Wide text to UTF-16LE bytes (no byte-order mark, no terminator), with the same replacement
// rules as WideToUtf8.
std::string WideToUtf16Le(std::wstring_view text);
// UTF-16LE bytes to wide text. A lone surrogate or an odd last byte becomes U+FFFD; a leading
// byte-order mark is kept as the character it is.
std::wstring Utf16LeToWide(std::string_view bytes);

}  // namespace beamora::base
