/*
 * Stateless text and file helpers for the HTTP server. They cover token splitting, ASCII
 * case-insensitive comparison, path and extension splitting, file size via stat(2), parsing of
 * decimal numbers from a peer and narrowing of wide text. Each function reads only its arguments
 * and writes only through its output pointers.
 */
#include "QHelpers.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>

#include "beamora/base/ParseInt.h"
#include "beamora/base/Text.h"

namespace mediahost {
namespace {

// Only A-Z are folded; bytes above 127 compare unchanged, so UTF-8 text is never altered.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Example: nextToken("  GET /a", &t, ' ') stores "GET" and returns "/a"; a source made only of
// separators stores an empty token and returns an empty view.
std::string_view nextToken(std::string_view source, std::string* target, char separator) {
  size_t i = 0;
  while (i < source.size() && source[i] == separator) ++i;
  size_t j = i;
  while (j < source.size() && source[j] != separator) ++j;
  target->assign(source.substr(i, j - i));
  while (j < source.size() && source[j] == separator) ++j;
  return source.substr(j);
}

bool strCaseDiffer(std::string_view a, std::string_view b) {
  // Folding never changes a length, so texts of different lengths always differ.
  if (a.size() != b.size()) return true;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return true;
  }
  return false;
}

bool strCaseDiffer(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return true;
  return strCaseDiffer(std::string_view(a), std::string_view(b));
}

void splitPath(std::string_view path, std::string* directory, std::string* file) {
  // Example: "a/b\\c.ts" gives directory "a/b\\" and file "c.ts"; with no separator the directory
  // is empty and the whole path is the file.
  const size_t sep = path.find_last_of("/\\");
  const size_t cut = sep == std::string_view::npos ? 0 : sep + 1;
  directory->assign(path.substr(0, cut));
  file->assign(path.substr(cut));
}

void splitExtension(std::string_view file, std::string* name, std::string* extension) {
  // The first dot decides: "movie.part.ts" gives name "movie" and extension "part.ts", "a..ts"
  // gives extension "ts", and ".hidden" gives an empty name.
  const size_t dot = file.find('.');
  if (dot == std::string_view::npos) {
    name->assign(file);
    extension->clear();
    return;
  }
  name->assign(file.substr(0, dot));
  size_t start = dot;
  while (start < file.size() && file[start] == '.') ++start;
  extension->assign(file.substr(start));
}

int64_t fileSize(const std::string& path) {
  struct stat st {};
  // A directory or device also yields 0, so 0 cannot tell an empty file from a missing one.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

int64_t fileSize(const std::wstring& path) { return fileSize(beamora::base::WideToUtf8(path)); }

std::optional<int64_t> parseDecimal(std::string_view text) {
  // Digits only: the platform's parser would take a '-' for a signed type.
  if (!text.empty() && text.front() == '-') return std::nullopt;
  const std::optional<long long> value =
      beamora::base::ParseInt<long long>(text, 0, std::numeric_limits<int64_t>::max());
  if (!value) return std::nullopt;
  return static_cast<int64_t>(*value);
}

std::string wideToNarrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  // A character above 0xFF keeps only its low 8 bits; one character always gives one byte.
  for (wchar_t c : text) out.push_back(static_cast<char>(c & 0xFF));
  return out;
}

}  // namespace mediahost
