#pragma once
// Fills a controller's media fields from a local file: through libmediainfo when it reads the
// file, else from the file name, keeping the duration, size and bit rate the caller set before.

#include "MediaMetadata.h"

namespace castlink {

// The longest title and extension kept, in bytes (cut at a whole UTF-8 character).
inline constexpr size_t kMaxTitleBytes = 255;
inline constexpr size_t kMaxExtensionBytes = 127;
inline constexpr size_t kMaxResolutionBytes = 127;

// False when the file cannot be read at all. path is the file's own path.
bool LoadMediaInfo(MediaFields& fields, const wchar_t* path);

}  // namespace castlink
