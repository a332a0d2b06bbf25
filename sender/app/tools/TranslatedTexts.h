#pragma once
// The texts a C++ source passes to a translation function as they stand: the string literal (or
// adjacent literals, joined) that is the whole argument of a call of TranslateWide or Translate,
// or the one that defines the wide-text constant named there (`constexpr wchar_t kName[] = ...`
// in the same source).
// Read like the compiler reads them: comments skipped, escapes taken, as UTF-8. Shared by the
// template's writer and the test that checks the template against the whole source tree.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "beamora/base/Text.h"

namespace beamora::sender::tools {

struct TranslatedText {
  std::string text;  // UTF-8
  int line = 0;      // where the call is
};

namespace detail {

inline bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Skips blanks, line ends and comments from at; the position after them.
inline size_t SkipSpace(std::string_view s, size_t at) {
  while (at < s.size()) {
    if (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r') {
      ++at;
    } else if (s.compare(at, 2, "//") == 0) {
      at = s.find('\n', at);
      if (at == std::string_view::npos) return s.size();
    } else if (s.compare(at, 2, "/*") == 0) {
      at = s.find("*/", at + 2);
      if (at == std::string_view::npos) return s.size();
      at += 2;
    } else {
      break;
    }
  }
  return at;
}

// Reads one string literal (L"..." or "...") at `at` into out; the position after it, or npos
// when there is none.
inline size_t ReadLiteral(std::string_view s, size_t at, std::string& out) {
  if (at < s.size() && s[at] == 'L') ++at;
  if (at >= s.size() || s[at] != '"') return std::string_view::npos;
  for (++at; at < s.size(); ++at) {
    const char c = s[at];
    if (c == '"') return at + 1;
    if (c == '\n') return std::string_view::npos;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++at >= s.size()) return std::string_view::npos;
    switch (s[at]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        out += '\0';
        break;
      case 'u':
      case 'U': {
        const size_t digits = s[at] == 'u' ? 4 : 8;
        uint32_t code = 0;
        for (size_t i = 0; i < digits; ++i) {
          if (++at >= s.size()) return std::string_view::npos;
          const char h = s[at];
          const int v = h >= '0' && h <= '9'   ? h - '0'
                        : h >= 'a' && h <= 'f' ? h - 'a' + 10
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                               : -1;
          if (v < 0) return std::string_view::npos;
          code = code * 16 + static_cast<uint32_t>(v);
        }
        // A surrogate or a value past U+10FFFF, which no compiler takes either, reads as U+FFFD.
        out += base::WideToUtf8(std::wstring(1, static_cast<wchar_t>(code)));
        break;
      }
      default:
        out += s[at];  // \" \\ \' \?
    }
  }
  return std::string_view::npos;
}

// Reads the literals from at on (blanks and comments between them), joined, into out; the
// position after them (and the blanks after), or npos when there is none.
inline size_t ReadLiterals(std::string_view s, size_t at, std::string& out) {
  at = SkipSpace(s, at);
  bool literal = false;
  for (;;) {
    const size_t end = ReadLiteral(s, at, out);
    if (end == std::string_view::npos) break;
    literal = true;
    at = SkipSpace(s, end);
  }
  return literal ? at : std::string_view::npos;
}

}  // namespace detail

inline std::vector<TranslatedText> TranslatedLiterals(std::string_view source) {
  std::vector<TranslatedText> found;
  for (const std::string_view name :
       {std::string_view("TranslateWide"), std::string_view("Translate")}) {
    for (size_t at = source.find(name); at != std::string_view::npos;
         at = source.find(name, at + 1)) {
      if (at > 0 && detail::IsIdentifierChar(source[at - 1])) continue;
      size_t p = at + name.size();
      if (p >= source.size() || source[p] != '(') continue;
      // Inside a comment or a literal of its own: the line's text before it tells.
      const size_t lineStart = source.rfind('\n', at) + 1;
      const std::string_view before = source.substr(lineStart, at - lineStart);
      if (before.find("//") != std::string_view::npos) continue;
      std::string text;
      p = detail::SkipSpace(source, p + 1);
      // A constant's name: its definition's literal stands for it.
      size_t name_end = p;
      while (name_end < source.size() && detail::IsIdentifierChar(source[name_end])) ++name_end;
      if (name_end > p && source[p] == 'k' && detail::SkipSpace(source, name_end) < source.size() &&
          source[detail::SkipSpace(source, name_end)] == ')') {
        const std::string definition =
            "wchar_t " + std::string(source.substr(p, name_end - p)) + "[] =";
        const size_t defined = source.find(definition);
        if (defined == std::string_view::npos) continue;
        if (detail::ReadLiterals(source, defined + definition.size(), text) ==
            std::string_view::npos)
          continue;
      } else {
        p = detail::ReadLiterals(source, p, text);
        if (p == std::string_view::npos || p >= source.size() || source[p] != ')') continue;
      }
      int line = 1;
      for (size_t i = 0; i < at; ++i) line += source[i] == '\n';
      found.push_back({text, line});
    }
  }
  return found;
}

}  // namespace beamora::sender::tools
