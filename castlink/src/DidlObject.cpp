/*
 * Turns a DIDL-Lite element into a MediaObject. DidlParseObject reads the element's own
 * attributes, then walks its children in document order, sorting each by resolved namespace URI
 * and local name. res children go to ReadResource, Dublin Core and UPnP children fill text fields,
 * and upnp:class is packed by DidlParseClass into table positions. Texts and attribute values pass
 * through XmlUnescape first. Numbers go through Decimal, which gives -1 for anything it cannot
 * read.
 */
#include "DidlObject.h"

#include <beamora/base/ParseInt.h>

#include <array>

#include "MediaMetadata.h"

namespace castlink {
namespace {

constexpr const char* kDublinCore = "http://purl.org/dc/elements/1.1/";
constexpr const char* kUpnpNamespace = "urn:schemas-upnp-org:metadata-1-0/upnp/";

constexpr std::array<const char*, 2> kMajorClasses = {"object.container", "object.item"};
constexpr std::array<const char*, 12> kMinorClasses = {
    "album",         "genre",         "person",        "playlistContainer",
    "storageFolder", "storageSystem", "storageVolume", "audioItem",
    "imageItem",     "playlistItem",  "textItem",      "videoItem"};
constexpr std::array<const char*, 12> kSecondMinorClasses = {
    "musicAlbum",     "photoAlbum", "movieGenre", "musicGenre", "musicArtist",    "audioBook",
    "audioBroadcast", "musicTrack", "photo",      "movie",      "musicVideoClip", "videoBroadcast"};
constexpr std::array<const char*, 25> kStorageMedia = {
    "UNKNOWN",  "DV",     "MINI-DV",  "VHS",        "W-VHS",   "S-VHS",     "D-VHS",
    "VHSC",     "VIDEO8", "HI8",      "CD-ROM",     "CD-DA",   "CD-R",      "CD-RW",
    "VIDEO-CD", "SACD",   "MD-AUDIO", "MD-PICTURE", "DVD-ROM", "DVD-VIDEO", "DVD-R",
    "DVD+RW",   "DVD-RW", "DVD-RAM",  "DVD-AUDIO"};
// The longest class piece any table names ("playlistContainer").
constexpr size_t kMaxClassPiece = 17;

// Case-insensitive. The view is copied because StrCaseCmp needs a terminated string.
bool SameNoCase(std::string_view a, const char* b) {
  const std::string left(a);
  return StrCaseCmp(left.c_str(), b) == 0;
}

// Returns the 1-based index of the first case-insensitive match, or 0 for none. A piece longer
// than kMaxClassPiece can match no name, so it is refused before any comparison.
template <size_t N>
int Position(std::string_view piece, const std::array<const char*, N>& names) {
  if (piece.size() > kMaxClassPiece) return 0;
  for (size_t i = 0; i < N; ++i) {
    if (SameNoCase(piece, names[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string Unescaped(std::string_view text) {
  std::string value(text);
  XmlUnescape(&value);
  return value;
}

// Text that ParseInt refuses gives -1, the same value that marks an absent attribute.
long long Decimal(std::string_view text) {
  auto value =
      beamora::base::ParseInt<long long>(text, -9223372036854775807LL - 1, 9223372036854775807LL);
  return value ? *value : -1;
}

// True for "1", "true" or "yes" in any case. Anything else, including empty text, is false.
bool TrueText(std::string_view text) {
  return SameNoCase(text, "1") || SameNoCase(text, "true") || SameNoCase(text, "yes");
}

MediaResource ReadResource(const XmlDocument& document, const XmlNode& node) {
  MediaResource res;
  // The element's inner text is the resource address.
  res.uri = Unescaped(XmlReadInner(document, node));
  for (const XmlAttribute& a : XmlGetAttributes(node)) {
    const std::string value = Unescaped(a.value);
    const std::string_view name = a.name;
    if (name == "protocolInfo") {
      res.protocolInfo = value;
    } else if (name == "resolution") {
      // Splits at the first x or X: "1920x1080" gives width 1920 and height 1080. A value without
      // one leaves both at -1.
      const size_t x = value.find_first_of("xX");
      if (x != std::string::npos) {
        res.width = static_cast<int>(Decimal(std::string_view(value).substr(0, x)));
        res.height = static_cast<int>(Decimal(std::string_view(value).substr(x + 1)));
      }
    } else if (name == "duration") {
      res.duration = ParseResDuration(value.c_str());
    } else if (name == "bitrate") {
      res.bitrate = Decimal(value);
    } else if (name == "bitsPerSample") {
      res.bitsPerSample = Decimal(value);
    } else if (name == "colorDepth") {
      res.colorDepth = Decimal(value);
    } else if (name == "nrAudioChannels") {
      res.nrAudioChannels = Decimal(value);
    } else if (name == "sampleFrequency") {
      res.sampleFrequency = Decimal(value);
    } else if (name == "size") {
      res.size = Decimal(value);
    } else if (name == "uploadedSize") {
      res.uploadedSize = Decimal(value);
    } else if (name == "trackTotal") {
      res.trackTotal = Decimal(value);
    } else if (name == "protection") {
      res.protection = value;
    } else if (name == "importUri") {
      res.importUri = value;
    } else if (name == "ifoFileUri") {
      res.ifoFileUri = value;
    } else if (name == "importIfoFileUri") {
      res.importIfoFileUri = value;
    } else if (name == "resumeUpload") {
      res.resumeUpload = Decimal(value);
    }
  }
  return res;
}

bool IncludeDerived(const XmlNode& node) {
  for (const XmlAttribute& a : XmlGetAttributes(node)) {
    // The first includeDerived attribute decides. Without one, the class is stored with false.
    if (a.name == "includeDerived") return TrueText(Unescaped(a.value));
  }
  return false;
}

}  // namespace

int DidlParseClass(std::string_view text) {
  // The text stops at the first '<' or '"', then splits on dots. An empty piece between two dots
  // is kept as a piece.
  const size_t stop = text.find_first_of("<\"");
  if (stop != std::string_view::npos) text = text.substr(0, stop);
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const size_t dot = text.find('.');
    pieces.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // Fewer than two pieces, or a joined major longer than 17 characters, names no class.
  if (pieces.size() < 2 || pieces[0].size() + 1 + pieces[1].size() > kMaxClassPiece) return 0;
  // For example, "object.item.videoItem.movie" gives "object.item" (position 2), videoItem (12)
  // and movie (10). The field is then 2<<14 | 12<<10 | 10<<6 = 45696.
  const std::string major = std::string(pieces[0]) + "." + std::string(pieces[1]);
  const int majorPosition = Position(major, kMajorClasses);
  if (majorPosition == 0) return 0;
  int field = majorPosition << kClassMajorShift;
  // An unknown minor piece leaves 0 in its slot without voiding the field.
  if (pieces.size() > 2) field |= Position(pieces[2], kMinorClasses) << kClassMinor1Shift;
  if (pieces.size() > 3) field |= Position(pieces[3], kSecondMinorClasses) << kClassMinor2Shift;
  return field;
}

std::shared_ptr<MediaObject> DidlParseObject(const XmlDocument& document, const XmlNode& element) {
  auto object = std::make_shared<MediaObject>();
  for (const XmlAttribute& a : XmlGetAttributes(element)) {
    const std::string value = Unescaped(a.value);
    if (a.name == "id") {
      object->id = value;
      object->flags |= kHasId;
    } else if (a.name == "parentID") {
      object->parentID = value;
    } else if (a.name == "refID") {
      object->refID = value;
    } else if (a.name == "restricted") {
      object->restricted = TrueText(value);
    } else if (a.name == "dlnaManaged") {
      // dlnaManaged is read as a hexadecimal prefix, limited to 0 through 9223372036854775807.
      object->dlnaManaged =
          beamora::base::ParseIntPrefix<long long>(value, 0, 9223372036854775807LL,
                                                   beamora::base::IntRadix::kHexadecimal)
              .value;
    }
  }
  for (const XmlNode* child = element.first_child; child; child = child->next_sibling) {
    const std::string_view ns = XmlLookupNamespace(*child, child->prefix);
    const std::string_view name = child->name;
    // Every child's inner text is unescaped up front, though only text-valued children use it.
    const std::string text = Unescaped(XmlReadInner(document, *child));
    // Taken from the class read so far, so createClass and searchClass count only after a
    // upnp:class naming object.container earlier in document order.
    const bool container = (object->upnpClass >> kClassMajorShift) == 1;
    // res is matched by local name in any namespace.
    if (name == "res") {
      object->resources.push_back(ReadResource(document, *child));
    } else if (ns == kDublinCore) {
      if (name == "title") {
        object->title = text;
        object->flags |= kHasTitle;
      } else if (name == "creator") {
        object->creator = text;
        object->flags |= kHasCreator;
      } else if (name == "date") {
        object->date = text;
      }
    } else if (ns == kUpnpNamespace) {
      if (name == "class") {
        object->upnpClass = DidlParseClass(text);
        // An unreadable class ends the walk. Later children are not read, but the object is still
        // returned with what came before.
        if (object->upnpClass == 0) break;
      } else if (name == "createClass" && container) {
        object->createClasses.emplace_back(text, IncludeDerived(*child));
      } else if (name == "searchClass" && container) {
        object->searchClasses.emplace_back(text, IncludeDerived(*child));
      } else if (name == "genre") {
        object->genres.push_back(text);
      } else if (name == "album") {
        object->album = text;
      } else if (name == "channelName") {
        object->channelName = text;
      } else if (name == "channelNr") {
        object->channelNr = static_cast<int>(Decimal(text));
      } else if (name == "storageMedium") {
        // Position is 1-based, so a known medium becomes its 0-based table index and an unknown
        // one -1.
        object->storageMedium = Position(text, kStorageMedia) - 1;
      }
    } else if (ns == kVendorNamespace) {
      if (name == "containerType") {
        object->containerType = text;
      } else if (name == "takeOut") {
        object->takeOut = TrueText(text);
      }
    }
  }
  return object;
}

}  // namespace castlink
