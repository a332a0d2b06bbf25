/*
 * Tests DIDL-Lite reading: each document is parsed, its nodes processed and its namespaces
 * resolved, then the root's first child goes to DidlParseObject. The cases cover metadata from
 * GenerateMetaData read back, class names mapped to bit fields, prefixed elements and odd
 * attribute values from a renderer, an unknown class ending the read, and an element with no
 * children.
 */
#include "DidlObject.h"

#include <gtest/gtest.h>

#include <string>

#include "MediaMetadata.h"

namespace castlink {
namespace {

// Returns null when the document has no root or the root has no child. A nonzero XmlProcessNodes
// result fails the test but parsing still goes on.
std::shared_ptr<MediaObject> ParseFirst(const std::string& text) {
  XmlDocument document = XmlParse(text);
  EXPECT_EQ(XmlProcessNodes(document), 0);
  // Names are matched by namespace rather than prefix, so this must run first; the renderer case
  // depends on it to skip x:title.
  XmlResolveNamespace(document);
  const XmlNode* root = document.Root();
  if (!root || !root->first_child) return nullptr;
  return DidlParseObject(document, *root->first_child);
}

// What the controller sends, read back: title and address come out as they went in.
TEST(DidlObjectTest, GeneratedDocumentReadsBack) {
  MediaFields fields;
  // The ampersand must be escaped in the generated XML and unescaped on reading, so equal text
  // means both steps worked.
  fields.title = "Tom & Jerry.mp4";
  fields.extension = "mp4";
  fields.duration = 3725;
  fields.resolution = "640X360";
  std::string text;
  // The query string's "&" checks the address the same way as the title.
  ASSERT_TRUE(GenerateMetaData(fields, "http://h:1/streaming/a.mp4?x=1&y=2", &text));
  auto object = ParseFirst(text);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->id, "/external/media/");
  EXPECT_EQ(object->parentID, "0");
  EXPECT_TRUE(object->restricted);
  // Masks these three flags instead of comparing the whole field, so any other flags the generator
  // sets do not matter here.
  EXPECT_EQ(object->flags & (kHasId | kHasTitle | kHasCreator), kHasId | kHasTitle | kHasCreator);
  EXPECT_EQ(object->title, "Tom & Jerry.mp4");
  EXPECT_EQ(object->creator, "unknown");
  EXPECT_EQ(object->album, "unknown album");
  EXPECT_EQ(object->upnpClass, kClassItem | (12 << kClassMinor1Shift));
  ASSERT_EQ(object->resources.size(), 1u);
  const MediaResource& res = object->resources[0];
  EXPECT_EQ(res.uri, "http://h:1/streaming/a.mp4?x=1&y=2");
  EXPECT_EQ(res.protocolInfo,
            "http-get:*:video/mp4:DLNA.ORG_PN=MPEG4_P2_MP4_SP_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0");
  EXPECT_EQ(res.duration, 3725);
  // "640X360" uses a capital X and still splits into width 640 and height 360.
  EXPECT_EQ(res.width, 640);
  EXPECT_EQ(res.height, 360);
  // Size stays -1 because the generated resource gives none.
  EXPECT_EQ(res.size, -1);
}

TEST(DidlObjectTest, ClassTable) {
  // Mixed-case names still map, so matching ignores letter case. Unknown trailing parts keep the
  // known prefix's bits, while names outside object.item or object.container give 0.
  const std::pair<const char*, int> cases[] = {
      {"object.item.audioItem.musicTrack",
       kClassItem | (8 << kClassMinor1Shift) | (8 << kClassMinor2Shift)},
      {"OBJECT.ITEM.videoitem.MOVIE",
       kClassItem | (12 << kClassMinor1Shift) | (10 << kClassMinor2Shift)},
      {"object.container.playlistContainer", kClassContainer | (4 << kClassMinor1Shift)},
      {"object.container.album.photoAlbum",
       kClassContainer | (1 << kClassMinor1Shift) | (2 << kClassMinor2Shift)},
      {"object.item", kClassItem},
      {"object.item.unknownThing", kClassItem},
      {"object.thing", 0},
      {"object", 0},
      {"", 0},
      {"object.item\"audioItem", kClassItem},
  };
  // The class text is attached to any failure so the failing case shows.
  for (const auto& [text, field] : cases) EXPECT_EQ(DidlParseClass(text), field) << text;
}

TEST(DidlObjectTest, RendererItemWithPrefixesAndAttributes) {
  const std::string text =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:d=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:u=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
      "xmlns:v=\"urn:schemas-castlink-org:metadata-1-0/\" xmlns:x=\"urn:other\">"
      "<container id=\"c&amp;1\" parentID=\"0\" restricted=\"No\" dlnaManaged=\"1F\">"
      "<x:title>not dublin core</x:title>"
      "<u:class>object.container.storageFolder</u:class>"
      "<d:title>Music</d:title><d:date>2026-12-12</d:date>"
      "<u:createClass includeDerived=\"true\">object.item.audioItem</u:createClass>"
      "<u:genre>Jazz</u:genre><u:genre>Blues</u:genre><u:storageMedium>HDD</u:storageMedium>"
      "<u:channelNr>7</u:channelNr><v:takeOut>1</v:takeOut>"
      "<res protocolInfo=\"http-get:*:audio/mpeg:*\" size=\"4096\" bitrate=\"x\" "
      "duration=\"0:01:02.5\" resolution=\"bad\">u1</res><res>u2</res>"
      "</container></DIDL-Lite>";
  auto object = ParseFirst(text);
  ASSERT_TRUE(object);
  // The id attribute comes back unescaped, "c&amp;1" → "c&1".
  EXPECT_EQ(object->id, "c&1");
  // restricted="No" reads as false.
  EXPECT_FALSE(object->restricted);
  // "1F" is read as hex, giving 0x1F.
  EXPECT_EQ(object->dlnaManaged, 0x1F);
  // The title comes from the Dublin Core d:title; the earlier x:title in another namespace is
  // passed over.
  EXPECT_EQ(object->title, "Music");
  EXPECT_EQ(object->date, "2026-12-12");
  EXPECT_EQ(object->upnpClass, kClassContainer | (5 << kClassMinor1Shift));
  ASSERT_EQ(object->createClasses.size(), 1u);
  EXPECT_TRUE(object->createClasses[0].second);
  EXPECT_EQ(object->genres, (std::vector<std::string>{"Jazz", "Blues"}));
  EXPECT_EQ(object->storageMedium, -1);  // not among the names read
  EXPECT_EQ(object->channelNr, 7);
  EXPECT_TRUE(object->takeOut);
  ASSERT_EQ(object->resources.size(), 2u);
  EXPECT_EQ(object->resources[0].size, 4096);
  // An unreadable bitrate "x" and resolution "bad" leave their fields at -1 instead of failing the
  // resource.
  EXPECT_EQ(object->resources[0].bitrate, -1);
  // "0:01:02.5" → 0·3600 + 1·60 + 2 = 62 whole seconds; the half second is dropped.
  EXPECT_EQ(object->resources[0].duration, 62);
  EXPECT_EQ(object->resources[0].width, -1);
  // A res element with no attributes still keeps its address.
  EXPECT_EQ(object->resources[1].uri, "u2");
}

// An unknown class ends the reading: nothing after it is taken.
TEST(DidlObjectTest, UnknownClassStopsTheElement) {
  auto object = ParseFirst(
      "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item id=\"1\">"
      "<upnp:class>thing.item</upnp:class><dc:title>T</dc:title><res>u</res></item></DIDL-Lite>");
  ASSERT_TRUE(object);
  // The class comes before title and res, so neither of them is filled in.
  EXPECT_EQ(object->upnpClass, 0);
  EXPECT_EQ(object->title, "");
  EXPECT_TRUE(object->resources.empty());
}

TEST(DidlObjectTest, ElementWithoutChildren) {
  // A self-closing item still gives its attributes, and "TRUE" in capitals counts as restricted.
  auto object = ParseFirst("<DIDL-Lite><item id=\"9\" restricted=\"TRUE\"/></DIDL-Lite>");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->id, "9");
  EXPECT_TRUE(object->restricted);
  // Only the id is set, so kHasId is the whole flag field.
  EXPECT_EQ(object->flags, kHasId);
}

}  // namespace
}  // namespace castlink
