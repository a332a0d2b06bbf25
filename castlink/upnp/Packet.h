#pragma once
// One HTTP request, response or SSDP datagram. A parsed packet's texts are views into the text
// it was parsed from, which must outlive it; texts added later (AddHeader, joined continuation
// lines, ClonePacket) are owned by the packet. The serialized form is what goes on the wire.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "HashTree.h"
#include "beamora/net/Ipv4Address.h"

namespace castlink {

struct PacketHeader {
  std::string_view name;
  std::string_view value;
};

class Packet {
 public:
  Packet() = default;
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  std::string_view method;       // requests
  std::string_view target;       // request path or URL
  int status_code = -1;          // -1 for a request
  std::string_view status_text;  // the first word of the reason phrase
  std::string_view version = "1.0";
  std::string_view body;
  beamora::net::SocketAddress remote;  // where it came from or goes to

  // Headers in arrival order.
  const std::vector<PacketHeader>& headers() const { return headers_; }
  // The value of the first header with that name (any case), or null.
  const std::string_view* GetHeader(std::string_view name) const;
  // Keeps a copy of text for the packet's lifetime and returns a view of the copy.
  std::string_view Own(std::string_view text);

  // Appends a header; name and value are copied.
  void AddHeader(std::string_view name, std::string_view value);
  // Appends a header whose texts already live as long as the packet (parser use).
  void AddHeaderView(std::string_view name, std::string_view value);
  // Replaces the value of the last header (continuation lines).
  void SetLastHeaderValue(std::string_view value);

 private:
  std::vector<PacketHeader> headers_;
  HashTree<size_t> table_{true};  // name -> index of its first header
  std::list<std::string> owned_;
};

// A new request or response with version "1.0" and nothing else.
std::unique_ptr<Packet> CreateEmptyPacket();
// A copy that owns every text.
std::unique_ptr<Packet> ClonePacket(const Packet& packet);
// Parses the header of a message: the start line and the header lines up to the first empty
// line (or the end of the text). Null when the start line has fewer than two tokens and is not
// a status line. Lines end at CR LF.
std::unique_ptr<Packet> ParsePacketHeader(std::string_view text);
// The wire form: start line, headers (values of kFoldHeaderAt characters or more folded into
// kFoldLineLength-character lines), an empty line, the body.
std::string SerializePacket(const Packet& packet);

inline constexpr size_t kFoldHeaderAt = 1600;
inline constexpr size_t kFoldLineLength = 800;
// Joins lines of kFoldLineLength characters with CR LF and one blank.
std::string FoldHeaderValue(std::string_view value);

}  // namespace castlink
