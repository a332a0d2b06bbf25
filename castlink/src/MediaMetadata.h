#pragma once
// What a renderer is told about the medium it plays: the extension to MIME type table, the MIME
// type to DLNA fourth-field table, and the DIDL-Lite item written for SetAVTransportURI.

#include <string>
#include <string_view>

namespace castlink {

// Media kinds, as MimeTypeForExtension reads and updates them.
enum MediaType : int { kMediaVideo = 0, kMediaAudio = 1, kMediaImage = 2, kMediaAny = 3 };

// Byte-wise comparison with a-z taken as A-Z: the difference of the first differing (converted)
// bytes, 0 when both end together. Neither may be null.
int StrCaseCmp(const char* a, const char* b);

// The MIME type of a file extension (without the dot). *mediaType asks for a kind (kMediaAny for
// any) and is set to the kind found, or kMediaAny with "application/octet-stream" when no row of
// the asked kind lists the extension. Returns a static text.
const char* MimeTypeForExtension(int* mediaType, const char* extension);

// The DLNA fourth field of protocolInfo for a MIME type, "*" when the table lacks it. Static text.
const char* DlnaFieldsForMimeType(const char* mime);

// "HH:MM:SS" for a count of seconds (hours are not wrapped at 24).
std::string FormatRelTime(unsigned seconds);

// The res element's "duration" attribute ("h:m:s[.frac]") in whole seconds; 0 unless it has
// exactly three fields. Fields that are not numbers count as 0.
int ParseResDuration(const char* text);

// The media fields of a controller that the metadata is written from.
struct MediaFields {
  int mediaType = kMediaAny;
  std::string title;       // UTF-8, the file name
  std::string extension;   // without the dot
  std::string resolution;  // "WxH" or empty
  int duration = 0;        // seconds
  int size = 0;            // bytes, saturated at INT32_MAX
  int bitrate = 0;         // bits per second
};

// The callers' metadata buffers hold this many bytes with the terminator.
inline constexpr size_t kMetaDataBufferBytes = 2048;

// Writes the DIDL-Lite document for fields and uri into *out. Texts from the file (title,
// extension-derived MIME type, resolution) and the URI are XML-escaped. Updates fields.mediaType
// as MimeTypeForExtension does. Returns false (and leaves *out empty) when the document would not
// fit kMetaDataBufferBytes: it is never cut short.
bool GenerateMetaData(MediaFields& fields, std::string_view uri, std::string* out);

}  // namespace castlink
