/*
 * Builds the URL paths of registered items from a number and an extension. Every extension is
 * filtered down to a dot plus ASCII letters and digits. Numbers come from one process-wide counter
 * whose state lives in function-local statics guarded by a mutex.
 */
#include "StreamUrl.h"

#include <mutex>

namespace mediahost {
namespace {

constexpr char kFallbackExtension[] = ".mpg";

// Only ASCII letters and digits pass, so any non-ASCII wide character sends extensionOf to the
// fallback.
bool isAlnum(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

}  // namespace

std::string StreamUrl::extensionOf(std::wstring_view path) {
  const size_t slash = path.rfind(L'/');
  const std::wstring_view base = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind(L'.');
  if (dot == std::wstring_view::npos) return kFallbackExtension;
  const std::wstring_view ext = base.substr(dot + 1);
  if (ext.empty() || ext.size() > kMaxExtensionChars) return kFallbackExtension;
  std::string out = ".";
  for (wchar_t c : ext) {
    if (!isAlnum(c)) return kFallbackExtension;
    // The narrowing cast is exact, because isAlnum let through only ASCII codes.
    out += static_cast<char>(c);
  }
  return out;
}

std::string StreamUrl::checkedSuffix(std::string_view suffix) {
  if (suffix.size() < 2 || suffix.size() > kMaxExtensionChars + 1 || suffix.front() != '.') {
    return kFallbackExtension;
  }
  for (char c : suffix.substr(1)) {
    if (!isAlnum(static_cast<unsigned char>(c))) return kFallbackExtension;
  }
  return std::string(suffix);
}

int32_t StreamUrl::nextNumber(uint32_t tickMs) {
  static std::mutex mutex;
  static bool any = false;
  static uint32_t last = 0;
  std::lock_guard<std::mutex> lock(mutex);
  uint32_t next = tickMs;
  // Later than the previous number in wrap-safe order, else one past it.
  if (any && static_cast<int32_t>(next - last) <= 0) next = last + 1;
  any = true;
  last = next;
  // Ticks of 2^31 and above come out negative, for example 2147483648 becomes -2147483648.
  return static_cast<int32_t>(next);
}

std::string StreamUrl::make(int32_t number, std::string_view extension, std::string_view service) {
  // No separator is added, so service must end with '/'; make(42, ".mkv") gives
  // "/streaming/42.mkv".
  return std::string(service) + std::to_string(number) + std::string(extension);
}

}  // namespace mediahost
