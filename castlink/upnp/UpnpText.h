#pragma once
// Token splitting and small text helpers of the UPnP stack. Tokens are views into the given
// text, which must outlive them.

#include <span>
#include <string_view>
#include <vector>

namespace castlink {

// Splits at every occurrence of delimiter: n delimiters give n + 1 tokens (tokens may be
// empty); a text without the delimiter is one token. An empty delimiter gives the whole text.
std::vector<std::string_view> ParseString(std::string_view text, std::string_view delimiter);
// As ParseString with a one-character delimiter, except that delimiters between a quote (single
// or double) and its matching quote do not split.
std::vector<std::string_view> ParseStringQuoted(std::string_view text, char delimiter);
// Removes blanks and backspace characters (code 8) from both ends; tabs stay.
std::string_view TrimString(std::string_view token);
// The index of the first entry equal to text, -1 when none (turns state names into numbers).
int StringIndex(std::span<const std::string_view> table, std::string_view text);
// ASCII case-insensitive equality and prefix test.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace castlink
