/*
 * Maps a file's extension to a content type by a linear scan of a fixed table, with matches
 * compared in any ASCII case through strCaseDiffer. forFile cuts the base name after the last '/'
 * and its extension after the last '.', then defers to forExtension, so both answer from the same
 * table. Unknown extensions give null.
 */
#include "MimeTypes.h"

#include "QHelpers.h"

namespace mediahost {
namespace {

// One extension, without its dot, and the type sent for it; both point at string literals that
// live for the whole program.
struct Row {
  const char* extension;
  const char* type;
};

// The first matching row wins.
constexpr Row kTable[] = {
    {"ai", "application/postscript"},
    {"eps", "application/postscript"},
    {"ps", "application/postscript"},
    {"rtf", "application/rtf"},
    {"tex", "application/x-tex"},
    {"texinfo", "application/x-texinfo"},
    {"texi", "application/x-texinfo"},
    {"t", "application/x-troff"},
    {"tr", "application/x-troff"},
    {"roff", "application/x-troff"},
    {"doc", "application/msword"},
    {"bin", "application/octet-stream"},
    {"dms", "application/octet-stream"},
    {"lha", "application/octet-stream"},
    {"lzh", "application/octet-stream"},
    {"exe", "application/octet-stream"},
    {"class", "application/octet-stream"},
    {"pdf", "application/pdf"},
    {"ppt", "application/powerpoint"},
    {"dvi", "application/x-dvi"},
    {"gtar", "application/x-gtar"},
    {"gz", "application/x-gzip"},
    {"latex", "application/x-latex"},
    {"tar", "application/x-tar"},
    {"zip", "application/zip"},
    {"au", "audio/basic"},
    {"snd", "audio/basic"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"kar", "audio/midi"},
    {"mpga", "audio/mpeg"},
    {"mp2", "audio/mpeg"},
    {"aif", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"wav", "audio/x-wav"},
    {"ra", "audio/ra"},
    // The sound files the metadata writer names for renderers: a renderer that goes by the
    // answer's type (rygel) refuses a file served without one.
    {"mpa", "audio/mpeg"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"ape", "audio/x-monkeys-audio"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"flac", "audio/flac"},
    {"ilbc", "audio/iLBC"},
    {"l16", "audio/L16"},
    {"pcm", "audio/x-pcm"},
    {"wma", "audio/x-ms-wma"},
    {"mka", "audio/x-matroska"},
    {"gif", "image/gif"},
    {"ief", "image/ief"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"tiff", "image/tiff"},
    {"tif", "image/tiff"},
    {"xwd", "image/x-xwindowdump"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"txt", "text/plain"},
    {"c", "text/plain"},
    {"cc", "text/plain"},
    {"cpp", "text/plain"},
    {"h", "text/plain"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"qt", "video/quicktime"},
    {"mov", "video/quicktime"},
    {"avi", "video/x-msvideo"},
    {"movie", "video/x-sgi-movie"},
    {"wmv", "video/x-ms-wmv"},
    {"vob", "video/vob"},
};

}  // namespace

const char* MimeTypes::forExtension(std::string_view extension) {
  // An empty extension gets null without a scan: "clip." has a last dot that ends the name.
  if (extension.empty()) return nullptr;
  for (const Row& row : kTable) {
    // A row matches when strCaseDiffer reports no difference. The scan stops at the first match,
    // so an earlier row shadows any later duplicate.
    if (!strCaseDiffer(extension, row.extension)) return row.type;
  }
  return nullptr;
}

const char* MimeTypes::forFile(std::string_view utf8Path) {
  // Only '/' separates folders. A path such as "C:\a.b\clip" keeps its folders in base and yields
  // the extension "b\clip", which is unknown.
  const size_t slash = utf8Path.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? utf8Path : utf8Path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  // The base name is cut first, so a dot in a folder does not count: "/a.b/clip" has no dot and is
  // served as "video/mpeg" through the "mpg" row.
  if (dot == std::string_view::npos) return forExtension("mpg");
  // A name that starts with its only dot, such as ".wav", yields "wav" and so "audio/x-wav".
  return forExtension(base.substr(dot + 1));
}

}  // namespace mediahost
