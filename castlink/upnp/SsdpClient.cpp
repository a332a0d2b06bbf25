/*
 * Finds UPnP devices over SSDP. Creation opens two sockets: a listen socket bound to the SSDP port
 * and a search socket on a random port. It then sends the first search. On each chain pass both
 * sockets are watched for reads and drained, and each datagram is parsed into an announcement that
 * reaches the report callback only if it passes the checks in ParseSsdpPacket.
 */
#include "SsdpClient.h"

#include <algorithm>

#include "Chain.h"
#include "LocalPorts.h"
#include "Packet.h"
#include "UpnpNumbers.h"
#include "UpnpText.h"
#include "UpnpUri.h"
#include "beamora/base/SystemError.h"

namespace castlink {

using beamora::net::Socket;
using beamora::net::SocketAddress;

namespace {

struct Announcement {
  std::string_view udn;
  std::string_view location;
  bool has_location = false;
  uint32_t max_age = 0;
};

// The unique device name of a USN: the text before "::" without its "uuid:" prefix.
std::string_view UdnOfUsn(std::string_view usn) {
  // For example, "uuid:abc::urn:x" cuts at "::" to "uuid:abc", then drops five characters, giving
  // "abc". Without "::" the whole text is used. The prefix itself is not checked, and a text of
  // five characters or fewer gives an empty name, which makes ParseSsdpPacket drop the message.
  const size_t end = usn.find("::");
  std::string_view udn = usn.substr(0, end);
  return udn.size() > 5 ? udn.substr(5) : std::string_view();
}

// The first max-age directive decides. For example, "no-cache, max-age = 1800" gives 1800. A value
// that is not a number gives 0 without looking further, and no directive also gives 0.
uint32_t MaxAgeOf(std::string_view cache_control) {
  for (std::string_view directive : ParseString(cache_control, ",")) {
    const size_t equals = directive.find('=');
    if (equals == std::string_view::npos) continue;
    if (!EqualsNoCase(TrimString(directive.substr(0, equals)), "max-age")) continue;
    uint64_t seconds = 0;
    if (ParseUnsignedInt(TrimString(directive.substr(equals + 1)), &seconds) != 0) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(seconds, SsdpClient::kMaxAgeCap));
  }
  return 0;
}

// Only the host is compared, as text, against the sender's address. The port and path are ignored,
// and a host name never matches.
bool LocationIsFrom(std::string_view location, const SocketAddress& from) {
  std::string_view host, path;
  uint16_t port = 0;
  if (ParseURI(location, &host, &port, &path) != 0) return false;
  return host == beamora::net::Ipv4ToText(from.address);
}

}  // namespace

// Each step runs only while the earlier ones succeeded, so *error holds the first failing code.
// Reuse is set before binding so that other programs can share port 1900. A failed random bind is
// reported as address-in-use. The TTL result is ignored.
SsdpClient* SsdpClient::CreateSsdpClient(Chain& chain, Report report,
                                         std::string_view search_target, int* error) {
  auto client = std::make_unique<SsdpClient>(search_target, std::move(report));
  int result = 0;
  client->listen_socket_ = Socket::Create(beamora::net::SocketType::kUdp, &result);
  if (result == 0) result = client->listen_socket_.SetReuseAddress(true);
  if (result == 0) result = client->listen_socket_.Bind({beamora::net::kAnyAddress, kSsdpPort});
  if (result == 0) {
    client->search_port_ = BindRandomUdpPort(&client->search_socket_, beamora::net::kAnyAddress);
    if (client->search_port_ == 0) result = -beamora::base::kWsaEAddrInUse;
  }
  if (result == 0) client->search_socket_.SetMulticastTtl(kMulticastTtl);
  if (result == 0) result = client->listen_socket_.SetNonBlocking(true);
  if (result == 0) result = client->search_socket_.SetNonBlocking(true);
  if (error) *error = result;
  if (result != 0) return nullptr;
  // The search goes out only once the chain owns the client.
  SsdpClient* added = chain.AddToChain(std::move(client));
  added->SendMSearch();
  return added;
}

SsdpClient::SsdpClient(std::string_view search_target, Report report)
    : search_target_(search_target), report_(std::move(report)) {
  // For example, "...:MediaRenderer:1" makes type_length_ cover everything up to the last ':' and
  // version_ 1. If the tail does not parse, version_ stays 0.
  const size_t colon = search_target_.rfind(':');
  type_length_ = colon == std::string::npos ? search_target_.size() : colon + 1;
  uint64_t version = 0;
  if (ParseUnsignedInt(std::string_view(search_target_).substr(type_length_), &version) == 0) {
    version_ = version;
  }
}

std::string SsdpClient::SearchText() const {
  return "M-SEARCH * HTTP/1.1\r\nMX: 3\r\nST: " + search_target_ +
         "\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n\r\n";
}

void SsdpClient::SendMSearch() {
  // The list is read again on every search, so newly added interfaces are also joined and
  // searched.
  GetLocalIPv4Addresses(&addresses_);
  const std::string text = SearchText();
  for (uint32_t address : addresses_) {
    // Joining again where the group is already joined fails harmlessly.
    listen_socket_.JoinMulticastGroup(kGroupAddress, address);
    // An address whose interface cannot be set is skipped and not counted.
    if (search_socket_.SetMulticastInterface(address) != 0) continue;
    if (search_socket_.SendTo(text.data(), text.size(), {kGroupAddress, kSsdpPort}) >= 0) {
      ++searches_sent_;
    }
  }
}

void SsdpClient::PreSelect(SelectSets& sets, uint32_t* /*block_ms*/) {
  if (listen_socket_.valid()) sets.Add(listen_socket_.fd(), beamora::net::kWaitRead);
  if (search_socket_.valid()) sets.Add(search_socket_.fd(), beamora::net::kWaitRead);
}

void SsdpClient::PostSelect(int /*select_result*/, const SelectSets& sets) {
  for (Socket* socket : {&listen_socket_, &search_socket_}) {
    if (socket->valid() && sets.IsSet(socket->fd(), beamora::net::kWaitRead)) ReadSocket(*socket);
  }
}

void SsdpClient::ReadSocket(Socket& socket) {
  char buffer[kMaxDatagram];
  // Reading continues until ReceiveFrom fails, so every queued datagram is handled in one pass.
  for (;;) {
    SocketAddress from;
    const int received = socket.ReceiveFrom(buffer, sizeof buffer, &from);
    if (received < 0) return;  // nothing left (would block) or an error
    // A datagram cut at the buffer's end is read as far as it goes.
    const size_t length = std::min<size_t>(static_cast<size_t>(received), sizeof buffer);
    ParseSsdpPacket({buffer, length}, from);
  }
}

void SsdpClient::ParseSsdpPacket(std::string_view datagram, const SocketAddress& from) {
  auto packet = ParsePacketHeader(datagram);
  if (!packet) return;
  // A negative status code marks a request line rather than a status line.
  const bool notify = packet->status_code < 0 && EqualsNoCase(packet->method, "NOTIFY");
  const bool answer = packet->status_code == 200;
  if (!notify && !answer) return;

  Announcement found;
  bool nt_matches = false;
  bool alive = true;
  // A repeated header overwrites the earlier one. An over-long USN, NT or LOCATION drops the whole
  // message. With a search for version 1, an NT ending in ":2" matches and ":0" does not.
  for (const PacketHeader& header : packet->headers()) {
    if (EqualsNoCase(header.name, "USN")) {
      if (header.value.size() > kMaxUsnLength) return;
      found.udn = UdnOfUsn(header.value);
    } else if (EqualsNoCase(header.name, "LOCATION")) {
      if (header.value.size() > kMaxLocationLength) return;
      found.location = header.value;
      found.has_location = true;
    } else if (EqualsNoCase(header.name, "CACHE-CONTROL")) {
      found.max_age = MaxAgeOf(header.value);
    } else if (notify && EqualsNoCase(header.name, "NT")) {
      if (header.value.size() > kMaxNtLength) return;
      const std::string_view type = std::string_view(search_target_).substr(0, type_length_);
      uint64_t version = 0;
      nt_matches = header.value.starts_with(type) &&
                   ParseUnsignedInt(header.value.substr(type.size()), &version) == 0 &&
                   version >= version_;
    } else if (notify && EqualsNoCase(header.name, "NTS")) {
      // Any NTS other than exactly "ssdp:alive" counts as leaving, and a NOTIFY without NTS counts
      // as alive.
      alive = header.value == "ssdp:alive";
    }
  }
  if (found.udn.empty() || !report_) return;
  if (notify) {
    // Leaving notices skip the NT and LOCATION checks, so the location may be empty.
    if (!alive) {
      report_(found.udn, false, found.location, found.max_age, kNotify);
      return;
    }
    if (!nt_matches || !found.has_location || !LocationIsFrom(found.location, from)) return;
    report_(found.udn, true, found.location, found.max_age, kNotify);
    return;
  }
  // Search answers are not checked against the search type.
  if (!found.has_location || !LocationIsFrom(found.location, from)) return;
  report_(found.udn, true, found.location, found.max_age, kSearchAnswer);
}

void SsdpClient::Destroy() {
  // Closed sockets are no longer valid, so PreSelect and PostSelect skip them.
  listen_socket_.Close();
  search_socket_.Close();
}

}  // namespace castlink
