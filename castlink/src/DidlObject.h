#pragma once
// The reader of a DIDL-Lite item or container that a renderer reports (the CurrentTrackMetaData
// of its AVTransport events).

#include <memory>
#include <string>
#include <vector>

#include "Xml.h"

namespace castlink {

// One res element. Numbers are -1 when the attribute is absent or not a number.
struct MediaResource {
  std::string uri;
  std::string protocolInfo;
  int width = -1, height = -1;
  int duration = -1;  // seconds
  long long bitrate = -1, bitsPerSample = -1, colorDepth = -1, nrAudioChannels = -1,
            sampleFrequency = -1, size = -1, uploadedSize = -1, trackTotal = -1;
  std::string protection, importUri, ifoFileUri, importIfoFileUri;
  long long resumeUpload = -1;
};

// Major, first and second minor class positions (1-based, 0 none) packed into one field.
inline constexpr int kClassMajorShift = 14;
inline constexpr int kClassMinor1Shift = 10;
inline constexpr int kClassMinor2Shift = 6;
inline constexpr int kClassContainer = 1 << kClassMajorShift;
inline constexpr int kClassItem = 2 << kClassMajorShift;

// Presence bits of MediaObject::flags.
inline constexpr int kHasId = 1;
inline constexpr int kHasTitle = 8;
inline constexpr int kHasCreator = 16;

// The vendor namespace of "containerType" and "takeOut".
inline constexpr const char* kVendorNamespace = "urn:schemas-castlink-org:metadata-1-0/";

struct MediaObject {
  int flags = 0;
  std::string id, parentID, refID;
  bool restricted = false;
  std::string title, creator;
  int upnpClass = 0;
  long long dlnaManaged = 0;
  std::vector<MediaResource> resources;  // document order
  std::vector<std::string> genres;
  std::string album, channelName, date;
  int channelNr = -1;
  int storageMedium = -1;  // index in the UPnP storage-medium names, -1 unknown
  std::vector<std::pair<std::string, bool>> createClasses, searchClasses;  // with includeDerived
  std::string containerType;
  bool takeOut = false;
};

// Reads one item or container start node of a document that went through XmlProcessNodes and
// XmlResolveNamespace. Attribute values are unescaped. Shared: the control point keeps the
// current track while a controller may hold it too.
std::shared_ptr<MediaObject> DidlParseObject(const XmlDocument& document, const XmlNode& element);

// The class field of a upnp:class text, 0 when it names no major class.
int DidlParseClass(std::string_view text);

}  // namespace castlink
