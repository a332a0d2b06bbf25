#include "QHttpResponse.h"

#include <sys/socket.h>

#include <algorithm>

#include "Mediahost.h"
#include "QHelpers.h"

namespace mediahost {
namespace {

struct Reason {
  int code;
  const char* text;
};
// Searched in this order.
constexpr Reason kStatusTable[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {206, "Partial Content"},
    {300, "Multiple CHoices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {416, "Requested Range Not Satisfiable"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
};

const char* classReason(int code) {
  switch (code / 100) {
    case 1:
      return "Informational";
    case 2:
      return "Success";
    case 3:
      return "Redirection";
    case 4:
      return "Client Error";
    case 5:
      return "Server Error";
    default:
      return "Unknown";
  }
}

std::string oneLine(std::string_view text) {
  std::string out(text);
  out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }),
            out.end());
  return out;
}

}  // namespace

const char* QHttpResponse::reasonPhrase(int code) {
  for (const Reason& r : kStatusTable) {
    if (r.code == code) return r.text;
  }
  return nullptr;
}

std::string QHttpResponse::statusLine(int code) {
  const char* reason = reasonPhrase(code);
  return "HTTP/1.1 " + std::to_string(code) + " " + (reason ? reason : classReason(code)) + "\r\n";
}

void QHttpResponse::addHeader(std::string_view name, std::string_view value) {
  headers_.push_back({oneLine(name), oneLine(value)});
}

void QHttpResponse::replaceHeader(std::string_view name, std::string_view value) {
  std::erase_if(headers_, [&](const QHttpHeader& h) { return !strCaseDiffer(h.name, name); });
  addHeader(name, value);
}

void QHttpResponse::setContentLen(int64_t length) {
  if (length < 0) {
    MDH_LOG("warning! setContentLen: len=%I64d\n", length);
    return;
  }
  addHeader("Content-Length", std::to_string(length));
}

void QHttpResponse::setContentType(std::string_view type) { addHeader("Content-Type", type); }

void QHttpResponse::setAcceptRanges() { addHeader("Accept-Ranges", "bytes"); }

void QHttpResponse::setContentRange(int64_t start, int64_t end, int64_t size) {
  addHeader("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                 std::to_string(size));
}

std::string QHttpResponse::headerBlock() const {
  std::string block;
  // Room for the usual file answer's header at once, rather than growing several times.
  block.reserve(256);
  block += statusLine(status_);
  bool hasConnection = false;
  for (const QHttpHeader& h : headers_) {
    if (h.name.empty() || h.value.empty()) {
      block += "None: None\r\n";
      continue;
    }
    hasConnection = hasConnection || !strCaseDiffer(h.name, "Connection");
    block.append(h.name).append(": ").append(h.value).append("\r\n");
  }
  if (connectionClose_ && !hasConnection) block += "Connection: close\r\n";
  block += "\r\n";
  return block;
}

bool QHttpResponse::sendHeader() { return sendHeaderBefore(0); }

bool QHttpResponse::sendHeaderBefore(int64_t bodyLength) {
  const std::string block = headerBlock();
  // After a rest a longer body's header leaves at once, in a segment of its own. Carried in the
  // body's first full segment it let the client's receiver take a round trip of at least a
  // timestamp tick (1 ms) where loopback and a LAN take well under one, and its receive buffer
  // grew to megabytes. With that much room a client acknowledges an answer's lone last segment
  // only with its next request; bbr took the pause before it for the path's rate and paced the
  // next answer out over tens of milliseconds (a player pausing 20 ms between 1 MiB ranges waited
  // 45-55 ms for 1-3 % of them). Answers that follow each other without a rest keep header and
  // body together: a client reading without pause gains from the large window (1 MiB ranges
  // back to back 1.2-1.7x as fast) and meets no pause to be taken for the path's rate. An answer
  // that fits one segment always leaves whole.
  const bool together =
      bodyLength > 0 && (!socket_.afterRest() ||
                         static_cast<uint64_t>(bodyLength) + block.size() <= socket_.segmentSize());
  return socket_.sendOut(block.data(), static_cast<int64_t>(block.size()), together ? MSG_MORE : 0);
}

bool QHttpResponse::sendBuffer(const char* data, size_t length, const char* subtype) {
  setContentType(std::string("text/") + (subtype ? subtype : "plain"));
  setContentLen(static_cast<int64_t>(length));
  status_ = 200;
  std::string block = headerBlock();
  // Header and body in one send: one segment for a small answer.
  if (!headOnly_ && length > 0 && data != nullptr) block.append(data, length);
  return socket_.sendOut(block);
}

bool QHttpResponse::sendPage(int code, std::string_view body) {
  status_ = code;
  replaceHeader("Content-Length", std::to_string(body.size()));
  replaceHeader("Content-Type", "text/html");
  std::string block = headerBlock();
  if (!headOnly_) block += body;
  return socket_.sendOut(block);
}

bool QHttpResponse::sendErrorPage(int code) {
  const std::string body =
      "<HTML><HEAD><TITLE>Pocketweb Error</TITLE></HEAD><H1>" + statusLine(code) + "</H1></HTML>";
  return sendPage(code, body);
}

bool QHttpResponse::sendNotFound() { return sendErrorPage(404); }

bool QHttpResponse::sendOk() { return sendErrorPage(200); }

bool QHttpResponse::sendRangeNotSatisfiable(int64_t size) {
  if (size >= 0) replaceHeader("Content-Range", "bytes */" + std::to_string(size));
  return sendErrorPage(416);
}

bool QHttpResponse::sendForbidden(std::string_view text) { return sendPage(403, text); }

}  // namespace mediahost
