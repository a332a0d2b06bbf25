/*
 * Turns a sender's media address into host, port and path, and performs one blocking HTTP/1.1 GET
 * per call over a new TCP connection. Get takes what Parse produced and sends the request,
 * optionally with a byte range. It then reads until the header block ends and takes the status
 * code and headers from it. It keeps reading until Content-Length body bytes have arrived or the
 * peer closes. Any failure along the way leaves status 0, which callers read as no reply.
 */
#include "MediaFetcher.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "beamora/base/ParseInt.h"
#include "beamora/net/Socket.h"

namespace beamora::sim {

namespace {

constexpr std::string_view kScheme = "http://";
// Cap on bytes read while the blank line ending the header has not been seen yet; also added to
// kMaxBodyBytes for the overall read limit.
constexpr size_t kMaxHeaderBytes = 16 * 1024;

// Header names are lowered so a lookup of content-length matches whatever case the server used.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Strips spaces and tabs at both ends and a trailing carriage return, so "  42 \r" yields "42".
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Send may take only part of the buffer, so this loops until all of it went out; the first call
// that sends nothing or fails gives false.
bool SendAll(net::Socket& socket, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const int n = socket.Send(data.data() + sent, data.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<MediaAddress> MediaFetcher::Parse(const std::string& address) {
  std::string_view rest(address);
  if (!rest.starts_with(kScheme)) return std::nullopt;
  rest.remove_prefix(kScheme.size());
  MediaAddress out;
  for (int i = 0; i < 4; ++i) {
    // The end of each parsed number tells how many characters it used; the first three octets must
    // be followed by '.', the fourth by ':'.
    const base::ParsedInt<unsigned> octet = base::ParseIntPrefix<unsigned>(rest, 0, 255);
    if (!octet) return std::nullopt;
    rest.remove_prefix(octet.end);
    const char separator = i < 3 ? '.' : ':';
    if (rest.empty() || rest.front() != separator) return std::nullopt;
    rest.remove_prefix(1);
    // Shifting in each octet puts the first one in the top byte, giving host order.
    out.host = (out.host << 8) | octet.value;
  }
  // Port 0 is refused, and the path must follow the port directly and begin with '/'; everything
  // from that '/' on becomes the path.
  const base::ParsedInt<uint16_t> port = base::ParseIntPrefix<uint16_t>(rest, 1, 65535);
  if (!port) return std::nullopt;
  rest.remove_prefix(port.end);
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  out.port = port.value;
  out.path = std::string(rest);
  return out;
}

HttpReply MediaFetcher::Get(const MediaAddress& address, std::optional<uint64_t> first,
                            std::optional<uint64_t> last, int timeoutMs) {
  HttpReply reply;
  net::Socket socket = net::Socket::Create(net::SocketType::kTcp);
  if (!socket.valid()) return reply;
  // The same timeoutMs is given to every send and receive on this socket.
  socket.SetReceiveTimeout(static_cast<uint32_t>(timeoutMs));
  socket.SetSendTimeout(static_cast<uint32_t>(timeoutMs));
  if (socket.Connect({address.host, address.port}) != 0) return reply;
  std::string request = "GET " + address.path +
                        " HTTP/1.1\r\nHost: " + net::Ipv4ToText(address.host) + ":" +
                        std::to_string(address.port) + "\r\nConnection: close\r\n";
  // With first=0 and last=65535 the line reads "Range: bytes=0-65535"; first alone gives an open
  // range such as "bytes=100-"; without first no Range line is sent.
  if (first) {
    request += "Range: bytes=" + std::to_string(*first) + "-" +
               (last ? std::to_string(*last) : std::string()) + "\r\n";
  }
  // The blank line ends the request header; Connection: close asks the server to end the stream
  // after its reply.
  request += "\r\n";
  if (!SendAll(socket, request)) return reply;

  std::string data;
  char buffer[16384];
  size_t headerEnd = std::string::npos;
  std::optional<size_t> length;
  while (true) {
    // Checked before each Receive, so once the header and the full Content-Length body are in hand
    // no further read waits on the socket.
    if (headerEnd != std::string::npos && length && data.size() >= headerEnd + *length) break;
    const int n = socket.Receive(buffer, sizeof buffer);
    // A closed connection or failed read ends the loop; without Content-Length the body is
    // whatever arrived before that.
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
    if (headerEnd == std::string::npos) {
      const size_t end = data.find("\r\n\r\n");
      if (end == std::string::npos) {
        // No header end after more than kMaxHeaderBytes: give up with status 0.
        if (data.size() > kMaxHeaderBytes) return reply;
        continue;
      }
      headerEnd = end + 4;
      std::string_view head(data.data(), end);
      const size_t lineEnd = head.find("\r\n");
      std::string_view status = head.substr(0, lineEnd);
      // The code sits at columns 9-11 of the status line: in "HTTP/1.1 206 Partial Content" that
      // is "206", accepted within 100..599.
      if (!status.starts_with("HTTP/1.") || status.size() < 12) return reply;
      const std::optional<int> code = base::ParseInt<int>(status.substr(9, 3), 100, 599);
      if (!code) return reply;
      reply.status = *code;
      // Header lines follow the status line; a head that is only a status line leaves none to
      // read.
      std::string_view lines =
          lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
      while (!lines.empty()) {
        const size_t next = lines.find("\r\n");
        std::string_view line = lines.substr(0, next);
        lines = next == std::string_view::npos ? std::string_view() : lines.substr(next + 2);
        const size_t colon = line.find(':');
        // Lines without a colon are skipped; a repeated name keeps its last value.
        if (colon == std::string_view::npos) continue;
        reply.headers[Lower(Trim(line.substr(0, colon)))] =
            std::string(Trim(line.substr(colon + 1)));
      }
      if (auto it = reply.headers.find("content-length"); it != reply.headers.end()) {
        // A Content-Length that does not parse or exceeds kMaxBodyBytes voids the reply, resetting
        // the status already stored.
        const std::optional<size_t> n = base::ParseInt<size_t>(it->second, 0, kMaxBodyBytes);
        if (!n) {
          reply.status = 0;
          return reply;
        }
        length = *n;
      }
    }
    // Caps the buffer whether or not a length was announced.
    if (data.size() > kMaxBodyBytes + kMaxHeaderBytes) {
      reply.status = 0;
      return reply;
    }
  }
  // The connection ended before the header did.
  if (headerEnd == std::string::npos) return HttpReply{};
  // Bytes past Content-Length are dropped; if fewer arrived, substr keeps what there is, so a body
  // cut short comes back shorter than announced with the status kept.
  reply.body = data.substr(headerEnd, length.value_or(data.size() - headerEnd));
  return reply;
}

}  // namespace beamora::sim
