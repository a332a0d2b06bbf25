/*
 * Splits text into views at a delimiter, optionally ignoring delimiters inside quotes, trims
 * blanks, and compares ASCII text without regard to case; results are views into the input, not
 * copies.
 */
#include "UpnpText.h"

namespace castlink {
namespace {

// Only A to Z are folded; every other byte, non-ASCII letters included, compares as it is.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

std::vector<std::string_view> ParseString(std::string_view text, std::string_view delimiter) {
  std::vector<std::string_view> tokens;
  if (delimiter.empty()) return {text};
  size_t start = 0;
  for (;;) {
    // Example: "a--b" split at "-" gives "a", "" and "b"; a trailing delimiter adds an empty last
    // token.
    const size_t at = text.find(delimiter, start);
    if (at == std::string_view::npos) break;
    tokens.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  tokens.push_back(text.substr(start));
  return tokens;
}

std::vector<std::string_view> ParseStringQuoted(std::string_view text, char delimiter) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  char quote = 0;
  // Quotes stay in the tokens, and a quote that is never closed keeps the rest of the text in the
  // last token. Example: a,"b,c",d at ',' gives a, "b,c" and d.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == delimiter) {
      tokens.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  tokens.push_back(text.substr(start));
  return tokens;
}

std::string_view TrimString(std::string_view token) {
  auto trimmed = [](char c) { return c == ' ' || c == '\b'; };
  while (!token.empty() && trimmed(token.front())) token.remove_prefix(1);
  while (!token.empty() && trimmed(token.back())) token.remove_suffix(1);
  return token;
}

int StringIndex(std::span<const std::string_view> table, std::string_view text) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i] == text) return static_cast<int>(i);
  }
  return -1;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace castlink
