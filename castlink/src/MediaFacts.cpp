/*
 * Reads a local media file's kind, duration, size, title, extension, resolution and bit rate into
 * MediaFields through CVideoInfo. When Open fails, it takes the title and extension from the path
 * instead, once it has checked that the file opens. Narrow trims text to the byte limits in
 * MediaFacts.h. Count turns numeric text into an int that saturates at the top of the range.
 */
#include "MediaFacts.h"

#include <beamora/base/ParseInt.h>
#include <beamora/base/Text.h>

#include <fstream>

#include "CastlinkLog.h"
#include "VideoInfo.h"

namespace castlink {
namespace {

// UTF-8 of the wide text, at most limit bytes, never cutting a character in two.
std::string Narrow(const std::wstring& text, size_t limit) {
  std::string bytes = beamora::base::WideToUtf8(text);
  if (bytes.size() <= limit) return bytes;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
  bytes.resize(end);
  return bytes;
}

// A decimal count at the start of the text (MediaInfo may add a fraction), saturated to int.
int Count(const std::wstring& text) {
  const std::string bytes = beamora::base::WideToUtf8(text);
  // Only the leading digits count: "12.5" gives 12. A value above the int range is clamped, so
  // "3000000000" gives 2147483647. Text with no number gives 0.
  auto parsed = beamora::base::ParseIntPrefix<long long>(bytes, 0, 9223372036854775807LL);
  if (parsed.status == beamora::base::ParseIntStatus::kNoNumber) return 0;
  return parsed.value > 2147483647LL ? 2147483647 : static_cast<int>(parsed.value);
}

}  // namespace

bool LoadMediaInfo(MediaFields& fields, const wchar_t* path) {
  // Only the kind and the texts are reset here. Duration, size and bit rate keep the caller's
  // values unless the probe below overwrites them.
  fields.mediaType = kMediaAny;
  fields.title.clear();
  fields.extension.clear();
  fields.resolution.clear();

  CVideoInfo info;
  const bool opened = info.Open(path);
  // The kind is taken even when Open failed. Video wins over audio, and audio over image.
  if (!info.videoCodec.empty()) {
    fields.mediaType = kMediaVideo;
  } else if (!info.audioCodec.empty()) {
    fields.mediaType = kMediaAudio;
  } else if (!info.imageCodec.empty()) {
    fields.mediaType = kMediaImage;
  }
  if (opened) {
    CASTLINK_LOG("======== CVideoInfo library is loding ========");
    // Whole seconds: 1999 ms is 1 s.
    fields.duration = Count(info.duration) / 1000;
    fields.size = Count(info.size);
    fields.title = Narrow(info.fileName, kMaxTitleBytes);
    fields.extension = Narrow(info.extension, kMaxExtensionBytes);
    if (fields.mediaType == kMediaVideo) {
      fields.resolution = Narrow(info.resolution, kMaxResolutionBytes);
    } else if (fields.mediaType == kMediaAudio) {
      fields.bitrate = Count(info.bitRate);
    }
    return true;
  }

  CASTLINK_LOG("======== CVideoInfo library isn't init or the media file is not existed ========");
  const std::string narrowPath = Narrow(path, kMaxTitleBytes);
  // The fallback fails only when the file cannot be opened, and the kind may stay kMediaAny. Both
  // searches below run on the whole narrowed path. For "/m/a.mp4" this gives the title "a.mp4" and
  // the extension "mp4". A path with no dot becomes its own extension.
  if (!std::ifstream(beamora::base::WideToUtf8(path), std::ios::binary).is_open()) return false;
  const size_t slash = narrowPath.find_last_of('/');
  fields.title = slash == std::string::npos ? narrowPath : narrowPath.substr(slash + 1);
  const size_t dot = narrowPath.find_last_of('.');
  fields.extension = dot == std::string::npos ? narrowPath : narrowPath.substr(dot + 1);
  return true;
}

}  // namespace castlink
