/*
 * Checks the exact M-SEARCH text of SsdpClient and which SSDP datagrams ParseSsdpPacket turns into
 * reports, with what fields. Parse builds a client for the MediaRenderer target whose callback
 * records every report, feeds it one datagram as if sent from the given address, and returns the
 * list. Notify assembles a NOTIFY text from its parts. The table test compares each datagram's
 * list exactly, so an empty expected list means the datagram is dropped.
 */
#include "SsdpClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace castlink {
namespace {

using beamora::net::SocketAddress;

// The five arguments of one report callback; the defaulted == lets whole vectors of reports be
// compared in one EXPECT_EQ.
struct Report {
  std::string udn;
  bool alive;
  std::string location;
  uint32_t max_age;
  int kind;
  bool operator==(const Report&) const = default;
};

std::vector<Report> Parse(const std::string& datagram, uint32_t from = 0x0A000002) {
  std::vector<Report> reports;
  SsdpClient client(
      SsdpClient::kMediaRendererTarget,
      [&](std::string_view udn, bool alive, std::string_view location, uint32_t max_age, int kind) {
        // The string_view arguments are copied into strings, so a stored report does not depend on
        // the lifetime of the text it was viewing.
        reports.push_back({std::string(udn), alive, std::string(location), max_age, kind});
      });
  client.ParseSsdpPacket(datagram, {from, 1900});
  return reports;
}

// An empty cache or location leaves out its whole header line, which is how the cases without
// LOCATION or CACHE-CONTROL are built.
std::string Notify(const std::string& nt, const std::string& nts, const std::string& location,
                   const std::string& usn, const std::string& cache = "max-age=1800") {
  std::string text = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n";
  if (!cache.empty()) text += "CACHE-CONTROL: " + cache + "\r\n";
  if (!location.empty()) text += "LOCATION: " + location + "\r\n";
  return text + "NT: " + nt + "\r\nNTS: " + nts + "\r\nUSN: " + usn + "\r\n\r\n";
}

constexpr char kRenderer1[] = "urn:schemas-upnp-org:device:MediaRenderer:1";
constexpr char kLocation[] = "http://10.0.0.2:49152/desc.xml";
// The expected udn "abc-123" is the part of this USN between "uuid:" and "::".
constexpr char kUsn[] = "uuid:abc-123::urn:schemas-upnp-org:device:MediaRenderer:1";

TEST(SsdpClientTest, SearchTextIsExact) {
  SsdpClient client(SsdpClient::kMediaRendererTarget, {});
  EXPECT_EQ(client.SearchText(),
            "M-SEARCH * HTTP/1.1\r\nMX: 3\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
            "HOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n\r\n");
}

// Besides the target filter, these cases show the expectations that an answer's ST is not compared
// (a MediaServer ST is still reported), that a byebye needs no LOCATION, that a missing
// CACHE-CONTROL gives max_age 0, and that a root-device byebye is reported with its cache max-age.
TEST(SsdpClientTest, NotifyAndAnswerFiltering) {
  const std::string long_usn = "uuid:" + std::string(600, 'u') + "::" + kRenderer1;
  const std::string long_location = "http://10.0.0.2:1/" + std::string(1100, 'l');
  const std::string long_nt = std::string(kRenderer1) + std::string(300, '9');
  // The report expected from a plain alive NOTIFY with kUsn, kLocation and the default
  // max-age=1800.
  const Report alive{"abc-123", true, kLocation, 1800, SsdpClient::kNotify};
  struct Case {
    const char* name;
    std::string datagram;
    std::vector<Report> expected;
  } cases[] = {
      {"renderer alive", Notify(kRenderer1, "ssdp:alive", kLocation, kUsn), {alive}},
      {"version 2 is accepted",
       Notify("urn:schemas-upnp-org:device:MediaRenderer:2", "ssdp:alive", kLocation, kUsn),
       {alive}},
      {"media server dropped",
       Notify("urn:schemas-upnp-org:device:MediaServer:1", "ssdp:alive", kLocation, kUsn),
       {}},
      {"names in any case",
       "notify * HTTP/1.1\r\nlocation: http://10.0.0.2:49152/desc.xml\r\nnt: " +
           std::string(kRenderer1) + "\r\nnts: ssdp:alive\r\nusn: " + kUsn +
           "\r\ncache-control: no-cache, max-age = 60\r\n\r\n",
       {{"abc-123", true, kLocation, 60, SsdpClient::kNotify}}},
      {"alive without LOCATION", Notify(kRenderer1, "ssdp:alive", "", kUsn), {}},
      {"LOCATION on another host",
       Notify(kRenderer1, "ssdp:alive", "http://10.0.0.9:49152/desc.xml", kUsn),
       {}},
      {"byebye without LOCATION",
       Notify(kRenderer1, "ssdp:byebye", "", kUsn, ""),
       {{"abc-123", false, "", 0, SsdpClient::kNotify}}},
      {"byebye of the root device",
       Notify("upnp:rootdevice", "ssdp:byebye", "", "uuid:abc-123::upnp:rootdevice"),
       {{"abc-123", false, "", 1800, SsdpClient::kNotify}}},
      {"search answer",
       "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=900\r\nLOCATION: " + std::string(kLocation) +
           "\r\nST: urn:schemas-upnp-org:device:MediaServer:1\r\nUSN: " + kUsn + "\r\n\r\n",
       {{"abc-123", true, kLocation, 900, SsdpClient::kSearchAnswer}}},
      {"search answer from another host",
       "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=900\r\nLOCATION: http://10.0.0.3/d.xml\r\n"
       "USN: " +
           std::string(kUsn) + "\r\n\r\n",
       {}},
      {"huge max-age is cut",
       Notify(kRenderer1, "ssdp:alive", kLocation, kUsn, "max-age=99999999999"),
       {{"abc-123", true, kLocation, SsdpClient::kMaxAgeCap, SsdpClient::kNotify}}},
      {"non-numeric max-age reads 0",
       Notify(kRenderer1, "ssdp:alive", kLocation, kUsn, "max-age=x"),
       {{"abc-123", true, kLocation, 0, SsdpClient::kNotify}}},
      {"over-long USN", Notify(kRenderer1, "ssdp:alive", kLocation, long_usn), {}},
      {"over-long USN in a byebye", Notify(kRenderer1, "ssdp:byebye", "", long_usn), {}},
      {"over-long LOCATION", Notify(kRenderer1, "ssdp:alive", long_location, kUsn), {}},
      {"over-long NT", Notify(long_nt, "ssdp:alive", kLocation, kUsn), {}},
      {"USN without a device name", Notify(kRenderer1, "ssdp:alive", kLocation, "uuid:"), {}},
      {"M-SEARCH of another control point",
       "M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\nMAN: \"ssdp:discover\"\r\n\r\n",
       {}},
      {"404 answer",
       "HTTP/1.1 404 Not Found\r\nLOCATION: " + std::string(kLocation) + "\r\n\r\n",
       {}},
  };
  // SCOPED_TRACE puts the case name on any failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.datagram), c.expected);
  }
}

}  // namespace
}  // namespace castlink
