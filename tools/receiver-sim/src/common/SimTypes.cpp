/*
 * Helpers that convert between text and byte strings in the formats the simulator's configs and
 * logs use: hex, C-style escapes and bounded numbers. Each parser builds its result locally and
 * writes *out only on success, so a failed parse leaves the caller's value unchanged.
 */
#include "SimTypes.h"

#include "beamora/base/ParseInt.h"

namespace beamora::sim {

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

bool BytesFromHex(std::string_view hex, Bytes* out) {
  Bytes bytes;
  // Holds the pending high nibble, or -1 when none is waiting. Because blanks are skipped
  // anywhere, "0 a" still yields the single byte 0x0a.
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c == ' ') {
      continue;
    } else {
      return false;
    }
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // A dangling nibble means an odd digit count, as in "abc".
  if (high >= 0) return false;
  *out = std::move(bytes);
  return true;
}

// Two lower-case digits per byte: {0x0a, 0xff} gives "0aff", and an empty input gives "".
std::string HexOf(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

bool ParseNumber(std::string_view text, uint64_t min, uint64_t max, uint64_t* out) {
  const std::optional<uint64_t> value =
      beamora::base::ParseInt<uint64_t>(text, min, max, beamora::base::IntRadix::kDecimalOrHex);
  if (!value) return false;
  *out = *value;
  return true;
}

bool BytesFromEscaped(std::string_view text, Bytes* out) {
  Bytes bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      bytes.push_back(static_cast<uint8_t>(c));
      continue;
    }
    // A backslash as the last character has nothing to escape.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '0':
        bytes.push_back(0);
        break;
      case '\\':
        bytes.push_back('\\');
        break;
      case 'r':
        bytes.push_back('\r');
        break;
      case 'n':
        bytes.push_back('\n');
        break;
      case 'x': {
        Bytes hex;
        // Here i is at the 'x', so text[i + 1] and text[i + 2] must both exist. For example, "\x4"
        // at the end of the text fails.
        if (i + 2 >= text.size()) return false;  // needs two hex digits behind the x
        // The size check rejects blanks, which BytesFromHex would skip: "  " yields no byte and "
        // 4" an odd count.
        if (!BytesFromHex(text.substr(i + 1, 2), &hex) || hex.size() != 1) return false;
        bytes.push_back(hex[0]);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  *out = std::move(bytes);
  return true;
}

}  // namespace beamora::sim
