#pragma once
// The SSDP client: searches for media renderers with an M-SEARCH on every local IPv4 address,
// listens on the SSDP multicast group for their NOTIFY announcements, and reports each renderer
// (unique device name, description LOCATION, cache time) to its owner, the control point.
//
// Threads: created before the chain runs or on the chain thread; SendMSearch, the datagram
// handling and the report callback run on the chain thread. Owned by its chain.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ChainObject.h"
#include "beamora/net/Socket.h"

namespace castlink {

class Chain;

class SsdpClient : public ChainObject {
 public:
  static constexpr uint32_t kGroupAddress = 0xEFFFFFFA;  // 239.255.255.250
  static constexpr uint16_t kSsdpPort = 1900;
  static constexpr int kMulticastTtl = 4;
  static constexpr size_t kMaxDatagram = 4096;
  // Longest field texts taken from a peer; a message with a longer one is dropped whole. A
  // UUID-based USN of a device type is below 150 characters, a description address below 200.
  static constexpr size_t kMaxUsnLength = 512;
  static constexpr size_t kMaxNtLength = 256;
  static constexpr size_t kMaxLocationLength = 1024;
  // The longest cache time taken (seconds); a larger max-age is cut to it so that it still fits
  // a timer in milliseconds.
  static constexpr uint32_t kMaxAgeCap = 0xFFFFFFFFu / 1000;

  static constexpr std::string_view kMediaRendererTarget =
      "urn:schemas-upnp-org:device:MediaRenderer:1";

  // alive: true for a device that is there, false for one that leaves. kind: kSearchAnswer or
  // kNotify. max_age in seconds.
  static constexpr int kSearchAnswer = 1;
  static constexpr int kNotify = 2;
  using Report = std::function<void(std::string_view udn, bool alive, std::string_view location,
                                    uint32_t max_age, int kind)>;

  // Sets up both sockets, joins the group on every local address, places the client on the
  // chain and sends the first search. Null with *error set (a negated system error number) when
  // a socket cannot be made or the SSDP port cannot be bound (another program holds it without
  // sharing it): the caller decides, the process goes on.
  static SsdpClient* CreateSsdpClient(Chain& chain, Report report,
                                      std::string_view search_target = kMediaRendererTarget,
                                      int* error = nullptr);
  SsdpClient(std::string_view search_target, Report report);

  // Reads the local address list again, joins the group on each address and sends the search
  // on each. Chain thread.
  void SendMSearch();
  // The search datagram.
  std::string SearchText() const;
  // Handles one received datagram from `from` (what PostSelect does with each).
  void ParseSsdpPacket(std::string_view datagram, const beamora::net::SocketAddress& from);

  uint16_t search_port() const { return search_port_; }
  // Searches sent (one per local address on which the interface could be set).
  int searches_sent() const { return searches_sent_; }

  void PreSelect(SelectSets& sets, uint32_t* block_ms) override;
  void PostSelect(int select_result, const SelectSets& sets) override;
  void Destroy() override;

 private:
  void ReadSocket(beamora::net::Socket& socket);

  std::string search_target_;
  size_t type_length_ = 0;  // up to and including the last ':'
  uint64_t version_ = 0;
  Report report_;
  std::vector<uint32_t> addresses_;
  beamora::net::Socket listen_socket_;
  beamora::net::Socket search_socket_;
  uint16_t search_port_ = 0;
  int searches_sent_ = 0;
};

}  // namespace castlink
