// Tables of the packet, URI, XML, escaping, date and token cases the UPnP stack meets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Packet.h"
#include "UpnpDate.h"
#include "UpnpNumbers.h"
#include "UpnpText.h"
#include "UpnpUri.h"
#include "Xml.h"

namespace castlink {
namespace {

// ParseString splits on the whole separator text and keeps empty pieces, including the one after a
// trailing separator. ParseStringQuoted splits on one character, but not inside single or double
// quotes. TrimString removes spaces and backspaces, but the tab stays.
TEST(Tokens, SplitTrimAndQuotedSplit) {
  EXPECT_EQ(ParseString("a,,b", ","), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(ParseString("abc", ","), (std::vector<std::string_view>{"abc"}));
  EXPECT_EQ(ParseString("a\r\nb\r\n", "\r\n"), (std::vector<std::string_view>{"a", "b", ""}));
  EXPECT_EQ(ParseStringQuoted("a=\"x y\" b='1 2' c", ' '),
            (std::vector<std::string_view>{"a=\"x y\"", "b='1 2'", "c"}));
  EXPECT_EQ(TrimString(" \b value\t \b"), "value\t");
  const std::string_view states[] = {"PLAYING", "STOPPED", "PAUSED_PLAYBACK"};
  // The match is exact and case-sensitive; the index is -1 when nothing matches.
  EXPECT_EQ(StringIndex(states, "STOPPED"), 1);
  EXPECT_EQ(StringIndex(states, "stopped"), -1);
}

// 0 means success and -1 means refusal. A leading plus, a space, trailing letters, an empty text,
// a lone minus and values outside the int64 range are all refused.
TEST(Numbers, WholeTextInRangeOrNothing) {
  struct Case {
    std::string text;
    int result;
    int64_t value;
  } signed_cases[] = {{"0", 0, 0},
                      {"-12", 0, -12},
                      {"+7", -1, 0},
                      {"9223372036854775807", 0, INT64_MAX},
                      {"-9223372036854775808", 0, INT64_MIN},
                      {"9223372036854775808", -1, 0},
                      {"12a", -1, 0},
                      {" 1", -1, 0},
                      {"", -1, 0},
                      {"-", -1, 0}};
  for (const Case& c : signed_cases) {
    int64_t value = 0;
    EXPECT_EQ(ParseInt(c.text, &value), c.result) << c.text;
    // The value is checked only on success.
    if (c.result == 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  uint64_t u = 0;
  // The unsigned parser refuses any sign. 2^64 - 1 fits, and 2^64 is refused.
  EXPECT_EQ(ParseUnsignedInt("-1", &u), -1);
  EXPECT_EQ(ParseUnsignedInt("+1", &u), -1);
  EXPECT_EQ(ParseUnsignedInt("18446744073709551615", &u), 0);
  EXPECT_EQ(ParseUnsignedInt("18446744073709551616", &u), -1);
  // Hex digits may be in either case, but a 0x prefix is refused.
  EXPECT_EQ(ParseHexUnsignedInt("fFfF", &u), 0);
  EXPECT_EQ(u, 0xFFFFu);
  EXPECT_EQ(ParseHexUnsignedInt("10000000000000000", &u), -1);  // 2^64: overflow
  EXPECT_EQ(ParseHexUnsignedInt("0x10", &u), -1);
}

// A status line gives the code and only the first word of the reason (Not from Not Found). A
// request line leaves status_code at -1 and may have no version. A non-numeric or overflowing
// status makes the parse return null.
TEST(PacketParsing, StartLinesAndHeaders) {
  struct Case {
    std::string text;
    bool parsed;
    int status;
    std::string method, target, version, status_text;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\n\r\n", true, 404, "", "", "1.1", "Not"},
      {"HTTP/1.0 200 OK\r\n", true, 200, "", "", "1.0", "OK"},
      {"HTTP/1.1 200\r\n\r\n", true, 200, "", "", "1.1", ""},
      {"NOTIFY /evt HTTP/1.1\r\nSID: x\r\n\r\n", true, -1, "NOTIFY", "/evt", "1.1", ""},
      {"M-SEARCH * HTTP/1.1\r\n\r\n", true, -1, "M-SEARCH", "*", "1.1", ""},
      {"GET /x\r\n\r\n", true, -1, "GET", "/x", "", ""},
      {"GARBAGE\r\n\r\n", false, 0, "", "", "", ""},
      {"", false, 0, "", "", "", ""},
      {"HTTP/1.1 abc OK\r\n\r\n", false, 0, "", "", "", ""},
      {"HTTP/1.1 99999999999999999999 OK\r\n\r\n", false, 0, "", "", "", ""},
  };
  for (const Case& c : cases) {
    auto packet = ParsePacketHeader(c.text);
    ASSERT_EQ(packet != nullptr, c.parsed) << c.text;
    // The field checks are skipped for rows that are expected to fail.
    if (!packet) continue;
    EXPECT_EQ(packet->status_code, c.status) << c.text;
    EXPECT_EQ(packet->method, c.method) << c.text;
    EXPECT_EQ(packet->target, c.target) << c.text;
    EXPECT_EQ(packet->version, c.version) << c.text;
    EXPECT_EQ(packet->status_text, c.status_text) << c.text;
  }
}

// Four headers are kept: the line without a colon is skipped, and the empty line ends the header.
// Values are trimmed (" 12 " gives 12), a continuation line is appended to the value before it,
// and name lookup ignores case and returns the first match.
TEST(PacketParsing, HeaderLinesContinuationsAndLookup) {
  const std::string text =
      "HTTP/1.1 200 OK\r\n"
      "Content-Length:  12 \r\n"
      "X-Long: first\r\n"
      "\tsecond\r\n"
      "no colon here\r\n"
      "SID: uuid:1\r\n"
      "sid: uuid:2\r\n"
      "\r\n"
      "Ignored: after the empty line\r\n";
  auto packet = ParsePacketHeader(text);
  ASSERT_TRUE(packet);
  ASSERT_EQ(packet->headers().size(), 4u);
  EXPECT_EQ(*packet->GetHeader("content-length"), "12");
  EXPECT_EQ(*packet->GetHeader("X-LONG"), "firstsecond");  // the tab is dropped
  EXPECT_EQ(*packet->GetHeader("Sid"), "uuid:1");          // the first of two
  EXPECT_EQ(packet->GetHeader("Ignored"), nullptr);
}

TEST(PacketParsing, SerializeCloneAndFold) {
  auto request = CreateEmptyPacket();
  // A new packet starts at version 1.0.
  EXPECT_EQ(request->version, "1.0");
  request->method = "SUBSCRIBE";
  request->target = "/evt";
  request->version = "1.1";
  request->AddHeader("HOST", "10.0.0.2:80");
  request->AddHeader("NT", "upnp:event");
  EXPECT_EQ(SerializePacket(*request),
            "SUBSCRIBE /evt HTTP/1.1\r\nHOST: 10.0.0.2:80\r\nNT: upnp:event\r\n\r\n");

  auto response = CreateEmptyPacket();
  response->status_code = 412;
  response->status_text = "Failed";
  response->version = "1.1";
  // 1700 characters fold into lines of 800, 800 and 100, each continuation starting with a space.
  std::string value(1700, 'v');
  response->AddHeader("X", value);
  auto copy = ClonePacket(*response);
  response.reset();  // the clone owns its texts
  EXPECT_EQ(SerializePacket(*copy), "HTTP/1.1 412 Failed\r\nX: " + std::string(800, 'v') + "\r\n " +
                                        std::string(800, 'v') + "\r\n " + std::string(100, 'v') +
                                        "\r\n\r\n");
  // 1599 characters fold into 800 and 799, which adds one CRLF and a space: 3 characters.
  EXPECT_EQ(FoldHeaderValue(std::string(1599, 'x')).size(), 1599u + 3u);
}

// The scheme may be missing, a missing port gives 80, and the path keeps its query. A port over
// 65535, a port with a non-digit, or an empty port returns -1, with host and path still set and
// the port set to 0.
TEST(Uri, HostPortAndPath) {
  struct Case {
    std::string uri;
    int result;
    std::string host;
    uint16_t port;
    std::string path;
  } cases[] = {
      {"http://192.168.1.5:49152/desc.xml", 0, "192.168.1.5", 49152, "/desc.xml"},
      {"http://192.168.1.5/desc.xml", 0, "192.168.1.5", 80, "/desc.xml"},
      {"http://192.168.1.5:8080", 0, "192.168.1.5", 8080, ""},
      {"192.168.1.5:1/a/b?c", 0, "192.168.1.5", 1, "/a/b?c"},
      {"http://host:99999/x", -1, "host", 0, "/x"},
      {"http://host:8o/x", -1, "host", 0, "/x"},
      {"http://host:/x", -1, "host", 0, "/x"},
  };
  for (const Case& c : cases) {
    std::string_view host, path;
    // Starts at 1 to show the port is overwritten even when parsing fails.
    uint16_t port = 1;
    EXPECT_EQ(ParseURI(c.uri, &host, &port, &path), c.result) << c.uri;
    EXPECT_EQ(host, c.host) << c.uri;
    EXPECT_EQ(port, c.port) << c.uri;
    EXPECT_EQ(path, c.path) << c.uri;
  }
}

// 0 means balanced, -2 a closing tag that does not match, -3 an element left open, and -1 a close
// with nothing open. Comments, the declaration and DOCTYPE are skipped.
TEST(XmlReading, BalanceResults) {
  struct Case {
    std::string xml;
    int result;
  } cases[] = {
      {"<a><b></b></a>", 0},
      {"<?xml version=\"1.0\"?><s:a xmlns:s=\"u\"><b/></s:a>", 0},
      {"<a><!-- <b> --></a>", 0},
      {"<!DOCTYPE x><a></a>", 0},
      {"<a></b:a>", 0},  // prefixes are not compared
      {"<a><b></a>", -2},
      {"<a>", -3},
      {"</a>", -1},
      {"no tags at all", 0},
  };
  for (const Case& c : cases) {
    XmlDocument document = XmlParse(c.xml);
    EXPECT_EQ(XmlProcessNodes(document), c.result) << c.xml;
  }
  // Text with no tags still makes one node.
  EXPECT_EQ(XmlParse("no tags").nodes().size(), 1u);
}

// Depth and node count are bounded: a document just within both is read, one past either is
// refused, and the parse of a long text keeps no more nodes than the bound.
TEST(XmlReading, NestingAndNodeCountAreBounded) {
  const auto nested = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "<a>";
    for (size_t i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  const auto flat = [](size_t elements) {
    std::string text = "<r>";
    for (size_t i = 0; i < elements; ++i) text += "<b/>";
    return text + "</r>";
  };
  struct Case {
    std::string xml;
    int result;
  };
  // The flat rows put the limit between kXmlMaxNodes / 2 - 1 and kXmlMaxNodes / 2 empty elements
  // under one root.
  const Case cases[] = {
      {nested(kXmlMaxDepth), 0},       {nested(kXmlMaxDepth + 1), kXmlTooDeep},
      {flat(kXmlMaxNodes / 2 - 1), 0}, {flat(kXmlMaxNodes / 2), kXmlTooManyNodes},
      {nested(200000), kXmlTooDeep},
  };
  for (const Case& c : cases) {
    XmlDocument document = XmlParse(c.xml);
    // Even a refused parse keeps no more than kXmlMaxNodes nodes.
    EXPECT_LE(document.nodes().size(), kXmlMaxNodes);
    EXPECT_EQ(XmlProcessNodes(document), c.result) << c.xml.size();
  }
}

TEST(XmlReading, TreeInnerTextNamespacesAndAttributes) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
      "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">"
      "<device MaxVersion = '2' flag>"
      "<dlna:X_DLNADOC>DMR-1.50</dlna:X_DLNADOC>"
      "<friendlyName>A &amp; B</friendlyName>"
      "<empty/>"
      "</device></root>";
  XmlDocument document = XmlParse(xml);
  ASSERT_EQ(XmlProcessNodes(document), 0);
  // Run after the balance check, so the namespace lookups below can find each prefix.
  XmlResolveNamespace(document);
  const XmlNode* root = document.Root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "root");
  const XmlNode* device = root->first_child;
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name, "device");
  const XmlNode* doc = device->first_child;
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->prefix, "dlna");
  // A prefix is looked up through the tree above the node, the empty prefix gives the default
  // xmlns, and an unknown prefix gives an empty text.
  EXPECT_EQ(XmlLookupNamespace(*doc, doc->prefix), "urn:schemas-dlna-org:device-1-0");
  EXPECT_EQ(XmlLookupNamespace(*doc, ""), "urn:schemas-upnp-org:device-1-0");
  EXPECT_EQ(XmlLookupNamespace(*doc, "nope"), "");
  EXPECT_EQ(XmlReadInner(document, *doc), "DMR-1.50");
  const XmlNode* name = doc->next_sibling;
  ASSERT_TRUE(name);
  // XmlReadInner returns the raw text, and entities stay in it until XmlUnescape.
  std::string inner(XmlReadInner(document, *name));
  XmlUnescape(&inner);
  EXPECT_EQ(inner, "A & B");
  ASSERT_TRUE(name->next_sibling);
  EXPECT_EQ(name->next_sibling->name, "empty");
  EXPECT_EQ(XmlReadInner(document, *name->next_sibling), "");
  EXPECT_EQ(name->next_sibling->next_sibling, nullptr);

  // Spaces around the equals sign and single quotes are accepted, and an attribute with no value
  // gets an empty value.
  const std::vector<XmlAttribute> attributes = XmlGetAttributes(*device);
  ASSERT_EQ(attributes.size(), 2u);
  EXPECT_EQ(attributes[0].name, "MaxVersion");
  EXPECT_EQ(attributes[0].value, "2");
  EXPECT_EQ(attributes[1].name, "flag");
  EXPECT_EQ(attributes[1].value, "");
}

TEST(XmlEscaping, FiveEntitiesBothWays) {
  const std::string text = "<a href=\"x&y\">it's</a>";
  const std::string escaped = XmlEscape(text);
  EXPECT_EQ(escaped, "&lt;a href=&quot;x&amp;y&quot;&gt;it&apos;s&lt;/a&gt;");
  // XmlEscapeLength predicts the escaped length without building the text.
  EXPECT_EQ(XmlEscapeLength(text), escaped.size());
  std::string back = escaped;
  XmlUnescape(&back);
  EXPECT_EQ(back, text);
  // Only the five named entities, each with its semicolon, are replaced; numeric and other
  // entities and a bare & stay.
  std::string others = "&nbsp; &#60; & &amp";
  XmlUnescape(&others);
  EXPECT_EQ(others, "&nbsp; &#60; & &amp");
  // Unescaping is done once: &amp;lt; becomes &lt;, not <.
  std::string double_escaped = "&amp;lt;";
  XmlUnescape(&double_escaped);
  EXPECT_EQ(double_escaped, "&lt;");
}

TEST(UpnpDates, DatesTimesAndDateTimes) {
  EXPECT_EQ(UpnpDateCompletion("2026-02-30"), "2026-02-30T00:00:00");  // days only 1..31
  // A month over 12, a one-digit month, day 32 and the wrong shape each give nullopt.
  EXPECT_EQ(UpnpDateCompletion("2026-13-01"), std::nullopt);
  EXPECT_EQ(UpnpDateCompletion("2026-1-01"), std::nullopt);
  EXPECT_EQ(UpnpDateCompletion("2026-01-32"), std::nullopt);
  EXPECT_EQ(UpnpDateCompletion("26-001-01x"), std::nullopt);

  // 0 means valid and 1 means refused. Hours run from 00 to 23 with two-digit fields. A
  // three-digit fraction is accepted but two or ten digits are not, and offsets go up to 23:59.
  struct Case {
    std::string text;
    int result;
  } times[] = {{"00:00:00", 0},
               {"23:59:59", 0},
               {"12:30:45Z", 0},
               {"12:30:45.123", 0},
               {"12:30:45.123Z", 0},
               {"12:30:45+01:00", 0},
               {"12:30:45.123-23:59", 0},
               {"24:00:00", 1},
               {"12:60:00", 1},
               {"12:30:60", 1},
               {"1:30:45", 1},
               {"12:30:45+24:00", 1},
               {"12:30:45X", 1},
               {"12:30:45.12", 1},
               {"12:30:45:00", 1},
               {"+1:30:45", 1},
               {"12:30:45.1234567890", 1}};
  for (const Case& c : times) EXPECT_EQ(UpnpIsTime(c.text), c.result) << c.text;

  std::time_t t = 0, date_only = 0;
  ASSERT_EQ(UpnpDateTimeToTime("2026-12-13T00:20:00", &t), 0);
  ASSERT_EQ(UpnpDateTimeToTime("2026-12-13", &date_only), 0);
  // A date alone means midnight, so 00:20 is 1200 s later.
  EXPECT_EQ(t - date_only, 20 * 60);
  // 1 means refused: an hour of 25, a T with no time, and a day-first date.
  EXPECT_EQ(UpnpDateTimeToTime("2026-12-13T25:00:00", &t), 1);
  EXPECT_EQ(UpnpDateTimeToTime("2026-12-13T", &t), 1);
  EXPECT_EQ(UpnpDateTimeToTime("13.12.2026", &t), 1);
}

}  // namespace
}  // namespace castlink
