/*
 * Table tests for the metadata helpers. MimeTypeForExtension maps an extension and a requested
 * media kind to a MIME type and settles the kind, DlnaFieldsForMimeType gives the DLNA field of
 * protocolInfo, and GenerateMetaData joins both with MediaFields into a DIDL-Lite document. Other
 * tests cover case-insensitive comparison and the conversions between seconds and H:MM:SS text.
 * The last cases check that titles and addresses are XML-escaped so the document still parses, and
 * that a document too large for kMetaDataBufferBytes is refused and left empty.
 */
#include "MediaMetadata.h"

#include <gtest/gtest.h>

#include <string>

#include "Xml.h"

namespace castlink {
namespace {

// One row: the extension and the kind passed in, then the MIME type and the kind expected back
// through the same pointer.
struct MimeCase {
  const char* extension;
  int asked;
  const char* mime;
  int kind;
};

TEST(MediaMetadataTest, MimeTypeForExtensionTable) {
  // The rows show that lookup ignores the case of the extension (MP4, AIF) and that an audio
  // request turns mp4, 3gp and rmvb into audio types. A kind the extension does not have, such as
  // png asked as video, falls back to application/octet-stream with kMediaAny.
  const MimeCase cases[] = {
      {"MP4", kMediaAny, "video/mp4", kMediaVideo},
      {"mp4", kMediaAudio, "audio/mp4", kMediaAudio},
      {"wav", kMediaAny, "audio/wav", kMediaAudio},
      {"png", kMediaVideo, "application/octet-stream", kMediaAny},
      {"png", kMediaAny, "image/png", kMediaImage},
      {"mkv", kMediaAny, "video/x-matroska", kMediaVideo},
      {"3gp", kMediaAudio, "audio/3gpp", kMediaAudio},
      {"3gp", kMediaAny, "video/3gpp", kMediaVideo},
      {"rmvb", kMediaAudio, "audio/vnd.rn-realaudio", kMediaAudio},
      {"asf", kMediaAny, "video/x-ms-asf", kMediaVideo},
      {"AIF", kMediaAny, "audio/x-aiff", kMediaAudio},
      {"thm", kMediaAny, "image/jpeg", kMediaImage},
      // Rows of other MIME types never match, whatever is asked.
      {"dvr", kMediaAny, "application/octet-stream", kMediaAny},
      {"pdf", kMediaAny, "application/octet-stream", kMediaAny},
      {"xml", kMediaAny, "application/octet-stream", kMediaAny},
      {"", kMediaAny, "application/octet-stream", kMediaAny},
      {"mp", kMediaAny, "application/octet-stream", kMediaAny},
      {"mp44", kMediaAny, "application/octet-stream", kMediaAny},
  };
  for (const MimeCase& c : cases) {
    // kind is both input and output: it starts as the asked kind and the call overwrites it.
    int kind = c.asked;
    EXPECT_STREQ(MimeTypeForExtension(&kind, c.extension), c.mime) << c.extension << " " << c.asked;
    EXPECT_EQ(kind, c.kind) << c.extension << " " << c.asked;
  }
}

TEST(MediaMetadataTest, DlnaFieldsTable) {
  // The MIME match ignores case (VIDEO/MP4). audio/L16 with rate and channels has its own row,
  // while bare audio/L16 gets the generic fields. video/mp does not match by prefix, and any
  // unknown type gives the wildcard *.
  const std::pair<const char*, const char*> cases[] = {
      {"audio/wav", "DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01500000000000000000000000000000"},
      {"video/x-matroska", "DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {"VIDEO/MP4", "DLNA.ORG_PN=MPEG4_P2_MP4_SP_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {"audio/iLBC", "DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {"image/png",
       "DLNA.ORG_PN=PNG_LRG;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=00d00000000000000000000000000000"},
      {"audio/L16;rate=44100;channels=1",
       "DLNA.ORG_PN=LPCM;DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS="
       "01500000000000000000000000000000"},
      {"audio/L16", "DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {"video/3gpp2",
       "DLNA.ORG_PN=AMR_3GPP;AMR_3GPP;DLNA.ORG_OP=11;DLNA.ORG_FLAGS="
       "01700000000000000000000000000000"},
      {"video/webm", "*"},
      {"audio/flac", "*"},
      {"application/octet-stream", "*"},
      {"video/mp", "*"},
  };
  for (const auto& [mime, fields] : cases)
    EXPECT_STREQ(DlnaFieldsForMimeType(mime), fields) << mime;
}

TEST(MediaMetadataTest, StrCaseCmpTakesLowerAsUpper) {
  EXPECT_EQ(StrCaseCmp("abc", "ABC"), 0);
  EXPECT_EQ(StrCaseCmp("", ""), 0);
  EXPECT_GT(StrCaseCmp("abd", "ABC"), 0);
  // A string that is a prefix of another sorts first.
  EXPECT_LT(StrCaseCmp("ab", "abc"), 0);
  EXPECT_EQ(StrCaseCmp("[", "{"), '[' - '{');  // only letters are folded
}

TEST(MediaMetadataTest, RelTimeAndResDuration) {
  // 3725 s is 3600 + 120 + 5, so 1 h, 2 min and 5 s.
  EXPECT_EQ(FormatRelTime(3725), "01:02:05");
  EXPECT_EQ(FormatRelTime(0), "00:00:00");
  EXPECT_EQ(FormatRelTime(59), "00:00:59");
  // Hours are neither wrapped nor held to two digits: 360000 s is 100 h.
  EXPECT_EQ(FormatRelTime(360000), "100:00:00");
  // Fractions are dropped (12.500 gives 12), and fields need not have two digits (1:2:3 is 3600 +
  // 120 + 3). A text with two or four fields gives 0.
  const std::pair<const char*, int> durations[] = {
      {"01:02:05", 3725}, {"0:00:12.500", 12}, {"1:2:3", 3723}, {"00:01", 0}, {"", 0},
      {"1:2:3:4", 0},     {"x:01:05", 65},     {"0:0:123", 12},
  };
  for (const auto& [text, seconds] : durations) EXPECT_EQ(ParseResDuration(text), seconds) << text;
}

// The res element of a generated document, and the whole document read back by the XML reader.
std::string Res(const std::string& document) {
  const size_t start = document.find("<res ");
  const size_t end = document.find("</res>");
  return document.substr(start, end + 6 - start);
}

TEST(MediaMetadataTest, WavDocument) {
  MediaFields fields;
  fields.title = "tone.wav";
  fields.extension = "wav";
  fields.duration = 3725;
  fields.size = 1024;
  fields.bitrate = 1411200;
  std::string document;
  // Only the title, the extension and three numbers are set. GenerateMetaData settles the default
  // mediaType to audio from wav, and that choice selects the musicTrack class and the audio-only
  // elements in the expected text.
  ASSERT_TRUE(GenerateMetaData(fields, "http://10.0.0.1:8080/streaming/abc.wav", &document));
  EXPECT_EQ(fields.mediaType, kMediaAudio);
  // The duration 3725 appears as FormatRelTime(3725) gives it. Size and bitrate appear as
  // attributes because both are positive.
  EXPECT_EQ(document,
            "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
            "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
            "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">"
            "<item id=\"/external/media/\" parentID=\"0\" restricted=\"1\">"
            "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
            "<dc:title>tone.wav</dc:title><dc:creator>unknown</dc:creator>"
            "<upnp:artist>unknown</upnp:artist><upnp:albumArtURI>unknown</upnp:albumArtURI>"
            "<upnp:genre>(1)</upnp:genre><upnp:album>unknown</upnp:album>"
            "<upnp:originalTrackNumber>1</upnp:originalTrackNumber>"
            "<res protocolInfo=\"http-get:*:audio/wav:DLNA.ORG_OP=01;DLNA.ORG_CI=1;"
            "DLNA.ORG_FLAGS=01500000000000000000000000000000\" duration=\"01:02:05\" "
            "size=\"1024\" bitrate=\"1411200\">http://10.0.0.1:8080/streaming/abc.wav</res>"
            "</item></DIDL-Lite>");
}

struct ResCase {
  const char* extension;
  int asked;
  int duration, size, bitrate;
  const char* resolution;
  const char* upnpClass;
  const char* res;
};

TEST(MediaMetadataTest, ResourceAndClassTable) {
  // Rows show when res attributes appear: a duration, size or bitrate of zero or below is left
  // out, and so is an empty resolution. Asking video for png gives the plain object.item class and
  // the wildcard protocolInfo.
  const ResCase cases[] = {
      {"mkv", kMediaAny, 0, 0, 0, "", "object.item.videoItem",
       "<res protocolInfo=\"http-get:*:video/x-matroska:DLNA.ORG_OP=01;DLNA.ORG_CI=0\">u</res>"},
      {"mp4", kMediaVideo, 12, 0, 0, "640x360", "object.item.videoItem",
       "<res protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_PN=MPEG4_P2_MP4_SP_AAC;DLNA.ORG_OP=01;"
       "DLNA.ORG_CI=0\" duration=\"00:00:12\" resolution=\"640x360\">u</res>"},
      {"png", kMediaVideo, 0, 5, 0, "", "object.item",
       "<res protocolInfo=\"http-get:*:application/octet-stream:*\" size=\"5\">u</res>"},
      {"jpg", kMediaAny, -1, -1, -1, "", "object.item.imageItem.photo",
       "<res protocolInfo=\"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG\">u</res>"},
  };
  for (const ResCase& c : cases) {
    MediaFields fields;
    fields.mediaType = c.asked;
    fields.extension = c.extension;
    fields.duration = c.duration;
    fields.size = c.size;
    fields.bitrate = c.bitrate;
    fields.resolution = c.resolution;
    std::string document;
    ASSERT_TRUE(GenerateMetaData(fields, "u", &document)) << c.extension;
    EXPECT_EQ(Res(document), c.res) << c.extension;
    EXPECT_NE(document.find(std::string("<upnp:class>") + c.upnpClass + "</upnp:class>"),
              std::string::npos)
        << c.extension;
    // Only audio carries the genre and track number.
    EXPECT_EQ(document.find("<upnp:album>unknown album</upnp:album>") != std::string::npos,
              fields.mediaType != kMediaAudio);
  }
}

// A file name or address with XML's special characters stays one readable document.
TEST(MediaMetadataTest, TextsAreEscaped) {
  // Left unescaped, the third title would close the title element early.
  const std::pair<std::string, std::string> titles[] = {
      {"Tom & Jerry <1>.mp4", "Tom &amp; Jerry &lt;1&gt;.mp4"},
      {"say \"hi\" 'x'.mp4", "say &quot;hi&quot; &apos;x&apos;.mp4"},
      {"</dc:title>.mp4", "&lt;/dc:title&gt;.mp4"},
  };
  for (const auto& [title, escaped] : titles) {
    MediaFields fields;
    fields.title = title;
    fields.extension = "mp4";
    std::string document;
    // The address also holds & < and >, checked below in escaped form inside the res text.
    ASSERT_TRUE(GenerateMetaData(fields, "http://h/a?x=1&y=<2>", &document));
    EXPECT_NE(document.find("<dc:title>" + escaped + "</dc:title>"), std::string::npos) << title;
    EXPECT_NE(document.find(">http://h/a?x=1&amp;y=&lt;2&gt;</res>"), std::string::npos);
    XmlDocument xml = XmlParse(document);
    // A result of 0 means every element in the document is balanced.
    EXPECT_EQ(XmlProcessNodes(xml), 0) << title;
  }
}

// The document is refused rather than cut short when it would not fit the callers' buffer.
TEST(MediaMetadataTest, LongDocumentIsAnErrorNotTruncated) {
  MediaFields fields;
  fields.extension = "mp4";
  std::string document = "stale";
  const std::string base = "http://192.168.1.2:8080/streaming/";
  ASSERT_TRUE(GenerateMetaData(fields, base + std::string(100, 'a'), &document));
  // fixed is the document length without the address. The next address is sized so the whole
  // document is kMetaDataBufferBytes - 1 characters, which is accepted; one more letter is
  // refused.
  const size_t fixed = document.size() - base.size() - 100;
  EXPECT_TRUE(GenerateMetaData(
      fields, base + std::string(kMetaDataBufferBytes - 1 - fixed - base.size(), 'a'), &document));
  EXPECT_EQ(document.size(), kMetaDataBufferBytes - 1);
  EXPECT_FALSE(GenerateMetaData(
      fields, base + std::string(kMetaDataBufferBytes - fixed - base.size(), 'a'), &document));
  // On refusal the output is cleared: the earlier document is not kept.
  EXPECT_TRUE(document.empty());
}

}  // namespace
}  // namespace castlink
