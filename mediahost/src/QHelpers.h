#pragma once
// Small text and file helpers of the HTTP server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mediahost {

// Skips leading separators, stores the text up to the next separator in *target, skips the run
// of separators after it and returns the rest of source.
std::string_view nextToken(std::string_view source, std::string* target, char separator);

// False when both texts are equal without regard to ASCII letter case; true when they differ or
// either is null.
bool strCaseDiffer(const char* a, const char* b);
// The same for views (never null).
bool strCaseDiffer(std::string_view a, std::string_view b);

// '/' and '\' both separate: *directory gets everything up to and including the last
// separator, *file the text after it (empty when the path ends with a separator).
void splitPath(std::string_view path, std::string* directory, std::string* file);

// *name gets the text before the first '.', *extension the text after that '.' and after any
// further dots right behind it.
void splitExtension(std::string_view file, std::string* name, std::string* extension);

// The size of a file in bytes; 0 when the file system cannot tell (missing, unreadable, not a
// regular file).
int64_t fileSize(const std::string& path);
int64_t fileSize(const std::wstring& path);

// The value of text made only of decimal digits (no sign, no blanks), or nullopt when it is
// empty, holds anything else, or exceeds the largest signed 64-bit value. The one parser for
// numbers that come from a peer.
std::optional<int64_t> parseDecimal(std::string_view text);

// Keeps the low byte of each character.
std::string wideToNarrow(std::wstring_view text);

}  // namespace mediahost
