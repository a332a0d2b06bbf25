#pragma once
// The login code a receiver takes when its record flags that it wants none typed. The client
// sends it on the wire, the dialogs fill it in for a connection without a typed code and every
// screen shows it masked, so it lives below all three. Never logged.

#include <string>
#include <string_view>

namespace beamora::base {

inline constexpr char kBuiltInLoginCode[] = "3170";

// Whether code is the built-in one, in whichever width the caller holds it.
template <typename Char>
constexpr bool IsBuiltInLoginCode(std::basic_string_view<Char> code) {
  constexpr std::string_view builtIn = kBuiltInLoginCode;
  if (code.size() != builtIn.size()) return false;
  for (size_t i = 0; i < code.size(); ++i)
    if (code[i] != static_cast<Char>(builtIn[i])) return false;
  return true;
}
inline bool IsBuiltInLoginCode(const std::string& code) {
  return IsBuiltInLoginCode(std::string_view(code));
}
inline bool IsBuiltInLoginCode(const std::wstring& code) {
  return IsBuiltInLoginCode(std::wstring_view(code));
}

}  // namespace beamora::base
