#pragma once
// How the receiver fetches a media address the sender gave it: the address
// "http://%03d.%03d.%03d.%03d:%d%s" is read with its zero-padded host numbers as decimal (a
// leading zero never means octal), and fetched with plain HTTP/1.1 GET requests, with or without
// a byte range, one connection per request.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace beamora::sim {

struct MediaAddress {
  uint32_t host = 0;  // host order
  uint16_t port = 0;
  std::string path;  // begins with '/'
};

struct HttpReply {
  int status = 0;                              // 0: no reply (connect failed, malformed, ...)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class MediaFetcher {
 public:
  // Bodies beyond this are refused (status 0): the clips tests make are far smaller.
  static constexpr size_t kMaxBodyBytes = 64u << 20;

  // nullopt for anything but "http://a.b.c.d:port/path" with four numbers 0-255.
  static std::optional<MediaAddress> Parse(const std::string& address);
  // GET of the address's path; with first/last a "Range: bytes=first-last" request.
  static HttpReply Get(const MediaAddress& address, std::optional<uint64_t> first = std::nullopt,
                       std::optional<uint64_t> last = std::nullopt, int timeoutMs = 5000);
};

}  // namespace beamora::sim
