#pragma once
// The URL paths that registration generates: "/streaming/<number><extension>".

#include <cstdint>
#include <string>
#include <string_view>

namespace mediahost {

class StreamUrl {
 public:
  // Extensions longer than this (without the dot) are not taken from the file name.
  static constexpr size_t kMaxExtensionChars = 15;

  // ".<ext>" where ext follows the last '.' of the file's base name and is 1 to 15 ASCII
  // letters and digits; ".mpg" for every other name (no dot, a dot only in a folder name, an
  // empty, long or odd extension), so no outside text reaches the URL.
  static std::string extensionOf(std::wstring_view path);
  // The same for a suffix that a content provider gives (".ts"): kept when it is '.' and 1 to
  // 15 letters and digits, else ".mpg".
  static std::string checkedSuffix(std::string_view suffix);

  // The number part: the tick count, raised past the last number handed out, so two
  // registrations in one millisecond still differ. Thread-safe, process-wide.
  static int32_t nextNumber(uint32_t tickMs);

  // "<service><number as signed decimal><extension>", service "/streaming/" for files.
  static std::string make(int32_t number, std::string_view extension,
                          std::string_view service = "/streaming/");
};

}  // namespace mediahost
