#include "CommandTextRules.h"

#include <cstddef>

namespace beamora::sender {

namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// One group of a dotted address. More than three digits is never a plain group, even when the
// value would fit ("0255"): a leading zero is what the two- and three-digit rules already refuse.
bool IsAddressGroup(std::string_view group) {
  if (group.empty() || group.size() > 3) return false;
  int value = 0;
  for (char c : group) {
    if (!IsAsciiDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  if (group.size() > 1 && group.front() == '0') return false;
  return value <= 255;
}

}  // namespace

bool IsLoginCodeFormat(std::string_view text) {
  if (text.empty()) return true;
  if (text.size() != 4) return false;
  for (char c : text)
    if (!IsAsciiDigit(c)) return false;
  return true;
}

bool IsValidIPv4Text(std::string_view text) {
  int groups = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view group =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!IsAddressGroup(group)) return false;
    ++groups;
    if (dot == std::string_view::npos) break;
    if (groups == 4) return false;  // a fifth group follows
    start = dot + 1;
  }
  return groups == 4;
}

}  // namespace beamora::sender
