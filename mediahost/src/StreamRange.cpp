/*
 * Resolves one Range header value against a file size by trimming it, dropping everything up to
 * the first '=', and splitting the rest at the first '-'. Every parse failure falls back to the
 * whole file rather than an error. Only a zero suffix, a suffix on an empty file, or a start at or
 * past the size yields kUnsatisfiable.
 */
#include "StreamRange.h"

#include <optional>

#include "QHelpers.h"

namespace mediahost {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The default gives start 0 and end -1, so length() is 0 for both whole() and unsatisfiable().
StreamRange whole() { return {}; }
StreamRange unsatisfiable() { return {StreamRange::Kind::kUnsatisfiable, 0, -1}; }
StreamRange partial(int64_t start, int64_t end) {
  return {StreamRange::Kind::kPartial, start, end};
}

}  // namespace

StreamRange StreamRange::resolve(std::string_view header, int64_t size) {
  std::string_view value = trim(header);
  if (value.empty()) return whole();
  if (const size_t eq = value.find('='); eq != std::string_view::npos) {
    value = trim(value.substr(eq + 1));
  }
  const size_t dash = value.find('-');
  // Several ranges would need a multipart answer; HTTP lets a server send the whole file.
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) {
    return whole();
  }
  const std::string_view first = trim(value.substr(0, dash));
  const std::string_view last = trim(value.substr(dash + 1));
  if (first.empty()) {
    const std::optional<int64_t> count = parseDecimal(last);
    if (!count) return whole();
    if (*count == 0 || size <= 0) return unsatisfiable();
    // For size 1000, "-200" gives 800..999 and "-5000" gives 0..999.
    return partial(*count >= size ? 0 : size - *count, size - 1);
  }
  const std::optional<int64_t> start = parseDecimal(first);
  if (!start) return whole();
  int64_t end = size - 1;
  if (!last.empty()) {
    const std::optional<int64_t> given = parseDecimal(last);
    if (!given) return whole();
    // For size 1000, "100-5000" is cut to 100..999, and "0-0" reads as 0..999.
    if (*given != 0) {
      // This runs before the size check below, so "2000-10" on a 1000-byte file returns the whole
      // file, not 416.
      if (*given < *start) return whole();  // not a valid range: ignored
      if (*given < end) end = *given;
    }
  }
  // A file of size 0 makes even "0-" unsatisfiable.
  if (*start >= size) return unsatisfiable();
  return partial(*start, end);
}

}  // namespace mediahost
