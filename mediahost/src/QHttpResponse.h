#pragma once
// The answer to one request: status, headers in the order added, and the writers for the header
// block and the error pages. Borrows the connection's socket for the request's lifetime.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QHttpHeader.h"
#include "QSocket.h"

namespace mediahost {

class QHttpResponse {
 public:
  explicit QHttpResponse(QSocket& socket) : socket_(socket) {
    // A file answer's usual headers, without growing the list on the way.
    headers_.reserve(6);
  }
  QHttpResponse(const QHttpResponse&) = delete;
  QHttpResponse& operator=(const QHttpResponse&) = delete;

  // The reason of a code in the status table, or null.
  static const char* reasonPhrase(int code);
  // "HTTP/1.1 <code> <reason>\r\n"; a code missing from the table gets the generic reason of its
  // class ("Success", "Client Error", ...), so the line always has a reason field.
  static std::string statusLine(int code);

  QSocket& socket() { return socket_; }
  int status() const { return status_; }
  void setStatus(int code) { status_ = code; }
  // The MappingTable slot being served; -1 none.
  int slotIndex() const { return slotIndex_; }
  void setSlotIndex(int index) { slotIndex_ = index; }

  const std::vector<QHttpHeader>& headers() const { return headers_; }
  // Appends a header. Line breaks in the name or value are dropped, so no header can start
  // another line.
  void addHeader(std::string_view name, std::string_view value);
  // Removes every header of that name (any case) and appends the new one.
  void replaceHeader(std::string_view name, std::string_view value);

  // "Content-Length"; a negative length is logged and not added.
  void setContentLen(int64_t length);
  void setContentType(std::string_view type);
  void setAcceptRanges();
  void setContentRange(int64_t start, int64_t end, int64_t size);

  // An answer to HEAD: pages send their header without the body.
  void setHeadOnly(bool headOnly) { headOnly_ = headOnly; }
  bool headOnly() const { return headOnly_; }
  // The connection ends after this answer: the header says "Connection: close".
  void setConnectionClose(bool close) { connectionClose_ = close; }

  // Sends the status line, the headers ("None: None" for one without name or value) and the
  // empty line in one piece; it leaves at once. False when the send failed.
  bool sendHeader();
  // The same before a body of bodyLength bytes that the caller sends right after: the header
  // waits for the body and leaves in its first segment when both fit one segment, or when the
  // request came without a rest after the connection's last answer (QSocket::afterRest).
  bool sendHeaderBefore(int64_t bodyLength);
  // The header block sendHeader() sends.
  std::string headerBlock() const;
  // Content-Type "text/<subtype>", Content-Length, status 200, header, then the data.
  bool sendBuffer(const char* data, size_t length, const char* subtype);

  // Pages: the status, Content-Length and Content-Type "text/html" replacing any the response
  // held, the header, then the body (not for HEAD). True when all was sent.
  bool sendNotFound();
  bool sendOk();
  // 416; with a known size (>= 0) it carries "Content-Range: bytes */<size>".
  bool sendRangeNotSatisfiable(int64_t size = -1);
  bool sendForbidden(std::string_view text);
  // The standard page of any status code (400, 405, 413, 414, 501, ...).
  bool sendErrorPage(int code);

 private:
  bool sendPage(int code, std::string_view body);

  QSocket& socket_;
  int slotIndex_ = -1;
  int status_ = 200;
  bool headOnly_ = false;
  bool connectionClose_ = false;
  std::vector<QHttpHeader> headers_;
};

}  // namespace mediahost
