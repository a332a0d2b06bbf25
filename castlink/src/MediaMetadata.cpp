/*
 * Maps a file extension to a MIME type and media kind, and a MIME type to the DLNA fourth field of
 * protocolInfo. It also formats and parses h:m:s times. GenerateMetaData brings these together to
 * build a DIDL-Lite item from MediaFields and a URI. It first resolves the MIME type, which also
 * rewrites fields.mediaType, and picks the UPnP class from that type's prefix. It then adds the
 * descriptive elements and the res element with its optional attributes, and refuses a document
 * that does not fit kMetaDataBufferBytes.
 */
#include "MediaMetadata.h"

#include <beamora/base/ParseInt.h>

#include <cstdio>
#include <cstring>

#include "CastlinkLog.h"
#include "Xml.h"

namespace castlink {
namespace {

struct ExtensionRow {
  const char* extension;
  const char* mime;
};

// Searched in order: an extension listed for two kinds yields the first one when any is asked.
constexpr ExtensionRow kExtensions[] = {
    {"ts", "video/mpeg"},
    {"mpegts", "video/mpeg"},
    {"m2ts", "video/mpeg"},
    {"m2t", "video/mpeg"},
    {"mts", "video/mpeg"},
    {"tp", "video/mpeg"},
    {"trp", "video/mpeg"},
    {"tts", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"dat", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"vob", "video/mpeg"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"qt", "video/quicktime"},
    {"wmv", "video/x-ms-wmv"},
    {"wtv", "video/x-ms-wmv"},
    {"asf", "video/x-ms-asf"},
    {"mkv", "video/x-matroska"},
    {"flv", "video/x-flv"},
    {"avi", "video/avi"},
    {"divx", "video/x-msvideo"},
    {"xvid", "video/x-msvideo"},
    {"avs", "video/avs-video"},
    {"ogm", "video/ogg"},
    {"ogv", "video/ogg"},
    {"rmvb", "video/vnd.rn-realvideo"},
    {"rm", "video/vnd.rn-realvideo"},
    {"3gp", "video/3gpp"},
    {"3gpp", "video/3gpp"},
    {"3g2", "video/3gpp2"},
    {"3gpp2", "video/3gpp2"},
    {"webm", "video/webm"},
    {"dvr", "application/octet-stream"},
    {"dvr-ms", "video/x-ms-dvr"},
    {"aif", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"mpa", "audio/mpeg"},
    {"mp2", "audio/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mp4", "audio/mp4"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"ape", "audio/x-monkeys-audio"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"3gp", "audio/3gpp"},
    {"3g2", "audio/3g2"},
    {"ra", "audio/vnd.rn-realaudio"},
    {"rm", "audio/vnd.rn-realaudio"},
    {"rmvb", "audio/vnd.rn-realaudio"},
    {"flac", "audio/flac"},
    {"ilbc", "audio/iLBC"},
    {"aiff", "audio/aiff"},
    {"aif", "audio/aiff"},
    {"l16", "audio/L16"},
    {"pcm", "audio/x-pcm"},
    {"wma", "audio/x-ms-wma"},
    {"wav", "audio/wav"},
    {"asf", "audio/x-ms-asf"},
    {"mka", "audio/x-matroska"},
    {"gif", "image/gif"},
    {"thm", "image/jpeg"},
    {"png", "image/png"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jp2", "image/jp2"},
    {"png", "image/png"},
    {"bmp", "image/bmp"},
    {"gif", "image/gif"},
    {"doc", "application/msword"},
    {"js", "application/javascript"},
    {"m3u8", "application/x-mpegURL"},
    {"pdf", "application/pdf"},
    {"ps", "application/postscript"},
    {"eps", "application/postscript"},
    {"zip", "application/zip"},
    {"xml", "text/xml; charset=\"utf-8\""},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"c", "text/plain"},
    {"h", "text/plain"},
    {"txt", "text/plain"},
    {"css", "text/css"},
    {"manifest", "text/cache-manifest"},
};
// Pins the table at 91 rows, so adding or dropping a row needs this count changed as well.
static_assert(sizeof(kExtensions) / sizeof(kExtensions[0]) == 91);

// Keyed by the whole MIME text, compared ignoring ASCII case.
struct DlnaRow {
  const char* mime;
  const char* fields;
};

// The shared field strings are joined by literal concatenation. "audio/mp4" thus becomes
// "DLNA.ORG_PN=AAC_ISO;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=…".
#define CL_LPCM \
  "DLNA.ORG_PN=LPCM;DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000"
#define CL_OP01CI0 "DLNA.ORG_OP=01;DLNA.ORG_CI=0"
#define CL_AMR \
  "DLNA.ORG_PN=AMR_3GPP;AMR_3GPP;DLNA.ORG_OP=11;DLNA.ORG_FLAGS=01700000000000000000000000000000"
#define CL_F015 ";DLNA.ORG_FLAGS=01500000000000000000000000000000"

// The first equal row wins. The case-blind compare lets "audio/iLBC" from the extension table find
// the "audio/ilbc" row. A type with no row, such as "video/webm", gets "*".
constexpr DlnaRow kDlna[] = {
    {"image/gif", "DLNA.ORG_PN=GIF_LRG"},
    {"image/jpeg", "DLNA.ORG_PN=JPEG_LRG"},
    {"image/jp2", "DLNA.ORG_PN=JPEG_LRG"},
    {"image/png",
     "DLNA.ORG_PN=PNG_LRG;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=00d00000000000000000000000000000"},
    {"image/tiff", "DLNA.ORG_PN=TIFF_LRG"},
    {"audio/L16;rate=44100;channels=2", CL_LPCM},
    {"audio/L16;rate=44100;channels=1", CL_LPCM},
    {"audio/L16;rate=32000;channels=1", CL_LPCM},
    {"audio/mpeg", "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
    {"audio/mp4", "DLNA.ORG_PN=AAC_ISO;" CL_OP01CI0 CL_F015},
    {"audio/x-ms-wma", "DLNA.ORG_PN=WMABASE;" CL_OP01CI0 CL_F015},
    {"audio/wav", "DLNA.ORG_OP=01;DLNA.ORG_CI=1" CL_F015},
    {"audio/x-wav", "DLNA.ORG_OP=01;DLNA.ORG_CI=1" CL_F015},
    {"audio/x-monkeys-audio", CL_OP01CI0},
    {"audio/x-matroska", CL_OP01CI0},
    {"audio/aiff", CL_OP01CI0},
    {"audio/ilbc", CL_OP01CI0},
    {"audio/vnd.rn-realaudio", CL_OP01CI0},
    {"audio/ogg", CL_OP01CI0},
    {"audio/L16", CL_OP01CI0},
    {"audio/x-pcm", CL_OP01CI0},
    {"video/ogg", CL_OP01CI0},
    {"video/avi", "DLNA.ORG_PN=AVI;" CL_OP01CI0 CL_F015},
    {"video/mp4", "DLNA.ORG_PN=MPEG4_P2_MP4_SP_AAC;" CL_OP01CI0},
    {"video/mpeg", "DLNA.ORG_PN=MPEG_PS_PAL;" CL_OP01CI0 CL_F015},
    {"video/quicktime", CL_OP01CI0 CL_F015},
    {"video/x-ms-wmv", "DLNA.ORG_PN=WMVHIGH_BASE;" CL_OP01CI0 CL_F015},
    {"video/x-ms-asf", CL_OP01CI0 CL_F015},
    {"video/x-matroska", CL_OP01CI0},
    {"video/x-flv", CL_OP01CI0},
    {"video/3gpp", CL_AMR},
    {"video/3gpp2", CL_AMR},
    {"video/avs-video", CL_OP01CI0},
};
static_assert(sizeof(kDlna) / sizeof(kDlna[0]) == 33);

#undef CL_LPCM
#undef CL_OP01CI0
#undef CL_AMR
#undef CL_F015

// Compares only the prefix's length, so an empty prefix always matches.
bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Declares the dc, upnp and dlna prefixes that the item's elements use.
constexpr const char* kDidlStart =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\""
    " xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";

}  // namespace

// Folds only ASCII a–z to upper case and compares bytes of 0x80 and above unchanged. The result is
// the difference of the first differing folded bytes, or 0 when both strings end together.
int StrCaseCmp(const char* a, const char* b) {
  auto upper = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
  for (;; ++a, ++b) {
    const int ca = upper(static_cast<unsigned char>(*a));
    const int cb = upper(static_cast<unsigned char>(*b));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

// mediaType is both the asked kind and the result. A row whose kind was not asked is skipped and
// the search goes on. "mp4" asked as audio passes the video row and returns "audio/mp4". Asked as
// kMediaAny, it returns "video/mp4" and sets kMediaVideo. Rows of other kinds, like "pdf", are
// never returned: they end in "application/octet-stream" with kMediaAny.
const char* MimeTypeForExtension(int* mediaType, const char* extension) {
  const int asked = *mediaType;
  for (const ExtensionRow& row : kExtensions) {
    if (StrCaseCmp(row.extension, extension) != 0) continue;
    if (StartsWith(row.mime, "video") && (asked == kMediaVideo || asked == kMediaAny)) {
      *mediaType = kMediaVideo;
      return row.mime;
    }
    if (StartsWith(row.mime, "audio") && (asked == kMediaAudio || asked == kMediaAny)) {
      *mediaType = kMediaAudio;
      return row.mime;
    }
    if (StartsWith(row.mime, "image") && (asked == kMediaImage || asked == kMediaAny)) {
      *mediaType = kMediaImage;
      return row.mime;
    }
  }
  *mediaType = kMediaAny;
  return "application/octet-stream";
}

const char* DlnaFieldsForMimeType(const char* mime) {
  for (const DlnaRow& row : kDlna) {
    if (StrCaseCmp(row.mime, mime) == 0) return row.fields;
  }
  return "*";
}

// 3725 s gives 62 minutes and 1 hour, so "01:02:05". Hours are not capped at two digits: 360000 s
// gives "100:00:00".
std::string FormatRelTime(unsigned seconds) {
  const unsigned minutes = seconds / 60;
  const unsigned hours = minutes >= 60 ? minutes / 60 : 0;
  char text[32];
  std::snprintf(text, sizeof(text), "%02u:%02u:%02u", hours, minutes % 60, seconds % 60);
  return text;
}

// Needs exactly two colons, or it returns 0: "02:05" and "1:2:3:4" both give 0. "1:02:05.5" gives
// 3600 + 120 + 5 = 3725. The long long sum keeps 1000000 hours from overflowing before the clamp
// to int.
int ParseResDuration(const char* text) {
  std::string_view rest(text);
  std::string_view fields[3];
  for (int i = 0; i < 3; ++i) {
    const size_t colon = rest.find(':');
    if (i < 2) {
      if (colon == std::string_view::npos) return 0;
      fields[i] = rest.substr(0, colon);
      rest.remove_prefix(colon + 1);
    } else {
      if (colon != std::string_view::npos) return 0;
      // Only the first two characters count as seconds, which drops a fraction such as ".500".
      fields[i] = rest.substr(0, 2);
    }
  }
  auto number = [](std::string_view field) {
    return beamora::base::ParseIntPrefix<int>(field, 0, 1000000).value;
  };
  const long long total = static_cast<long long>(number(fields[0])) * 3600 +
                          static_cast<long long>(number(fields[1])) * 60 + number(fields[2]);
  return total > 2147483647 ? 2147483647 : static_cast<int>(total);
}

// out is cleared first, so a refused document leaves it empty. fields.mediaType is rewritten by
// the MIME lookup below, and that rewrite stays in the caller's fields.
bool GenerateMetaData(MediaFields& fields, std::string_view uri, std::string* out) {
  out->clear();
  CASTLINK_LOG("======== Start to Generate Meta-Data ========");
  CASTLINK_LOG(
      "======== Media Info: Title %s\tResolution %s\tDuration %d\tSize %d\tBitrate %d ========",
      fields.title.c_str(), fields.resolution.c_str(), fields.duration, fields.size,
      fields.bitrate);
  const char* mime = MimeTypeForExtension(&fields.mediaType, fields.extension.c_str());

  // A MIME type without a video, audio or image prefix, such as application/octet-stream, keeps
  // the plain item class.
  const char* upnpClass = "object.item";
  if (StartsWith(mime, "audio")) {
    upnpClass = "object.item.audioItem.musicTrack";
  } else if (StartsWith(mime, "video")) {
    upnpClass = "object.item.videoItem";
  } else if (StartsWith(mime, "image")) {
    upnpClass = "object.item.imageItem.photo";
  }
  const std::string classElement = std::string("<upnp:class>") + upnpClass + "</upnp:class>";
  CASTLINK_LOG("======== MimeType: %s ========", mime);
  CASTLINK_LOG("======== UPnPClass: %s ========", classElement.c_str());

  // A file name may carry '&' or '<': unescaped, it would make the document unreadable.
  const std::string title = XmlEscape(fields.title);
  std::string descriptive = "<dc:title>" + title + "</dc:title>";
  // Tests the kind as the MIME lookup left it. Audio gets genre, album and track number, and every
  // other kind gets "unknown album".
  if (fields.mediaType == kMediaAudio) {
    descriptive +=
        "<dc:creator>unknown</dc:creator><upnp:artist>unknown</upnp:artist>"
        "<upnp:albumArtURI>unknown</upnp:albumArtURI><upnp:genre>(1)</upnp:genre>"
        "<upnp:album>unknown</upnp:album><upnp:originalTrackNumber>1</upnp:originalTrackNumber>";
  } else {
    descriptive +=
        "<dc:creator>unknown</dc:creator><upnp:artist>unknown</upnp:artist>"
        "<upnp:albumArtURI>unknown</upnp:albumArtURI><upnp:album>unknown album</upnp:album>";
  }
  CASTLINK_LOG("======== DC Data: %s ========", descriptive.c_str());

  const char* fourth = DlnaFieldsForMimeType(mime);
  CASTLINK_LOG("======== DlnaExtension: %s ========", fourth);

  std::string attributes;
  // Each attribute appears only when it is known: a positive number or a non-empty resolution.
  if (fields.duration > 0) {
    attributes += " duration=\"" + FormatRelTime(static_cast<unsigned>(fields.duration)) + "\"";
  }
  if (fields.size > 0) attributes += " size=\"" + std::to_string(fields.size) + "\"";
  if (fields.bitrate > 0) attributes += " bitrate=\"" + std::to_string(fields.bitrate) + "\"";
  if (!fields.resolution.empty()) {
    attributes += " resolution=\"" + XmlEscape(fields.resolution) + "\"";
  }
  // Gives, for example, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0". The
  // URI is escaped because an '&' in its query would otherwise break the XML.
  const std::string resource = std::string("<res protocolInfo=\"http-get:*:") + XmlEscape(mime) +
                               ":" + fourth + "\"" + attributes + ">" + XmlEscape(uri) + "</res>";

  std::string document = kDidlStart;
  document += "<item id=\"/external/media/\" parentID=\"0\" restricted=\"1\">";
  document += classElement;
  document += descriptive;
  document += resource;
  document += "</item></DIDL-Lite>";
  // A document of exactly kMetaDataBufferBytes bytes is refused too.
  if (document.size() >= kMetaDataBufferBytes) {
    CASTLINK_LOG("======== Meta-Data of %zu bytes is too long ========", document.size());
    return false;
  }
  CASTLINK_LOG("MetaData: %s", document.c_str());
  CASTLINK_LOG("======== End to Generate Meta-Data ========");
  *out = std::move(document);
  return true;
}

}  // namespace castlink
