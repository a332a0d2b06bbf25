#pragma once
// The content-type table of the file senders: extension (without dot, any ASCII case) to type.

#include <string>
#include <string_view>

namespace mediahost {

class MimeTypes {
 public:
  // The type of an extension, or null when the table has none (mp4, mkv, ts, mp3 have none).
  static const char* forExtension(std::string_view extension);
  // The type for a file: the extension after the last '.' of its base name, "mpg" when the name
  // has no '.'; null when unknown or empty.
  static const char* forFile(std::string_view utf8Path);
};

}  // namespace mediahost
