#pragma once
// One HTTP/1.x request as read from a connection: the request line, at most kMaxHeaders header
// lines of bounded length, and what the server and its services need from them. The body is not
// read here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QHttpHeader.h"
#include "QLineReader.h"

namespace mediahost {

class QHttpRequest {
 public:
  enum Method : int {
    kMethodOther = 0,
    kMethodGet = 1,
    kMethodPut = 2,
    kMethodPost = 3,
    kMethodHead = 4
  };

  enum class Status {
    kValid,
    kClosed,          // the peer closed, or the receive failed, before the request was complete
    kBadRequest,      // malformed request line or header (400)
    kUriTooLong,      // request line longer than kMaxLineChars (414)
    kHeaderTooLarge,  // a header line longer than kMaxLineChars or more than kMaxHeaders (400)
  };

  // Line buffer of 1024 bytes with its terminator: a line holds at most 1022 characters.
  static constexpr size_t kLineBufferSize = 1024;
  static constexpr size_t kMaxLineChars = kLineBufferSize - 2;
  static constexpr size_t kMaxHeaders = 100;

  // Where a Range header asks to start and end, with the file size still unknown. -1 = absent.
  struct ByteRange {
    int64_t start = -1;
    int64_t end = -1;     // inclusive
    int64_t suffix = -1;  // "-N": the last N bytes
    bool present() const { return start >= 0 || end >= 0 || suffix >= 0; }
  };
  // Reads the request from the connection's reader, leaving the bytes behind it buffered.
  Status read(QLineReader& reader);
  // The steps of read(), usable on their own.
  Status parseRequestLine(std::string_view line);
  Status parseHeaderLine(std::string_view line);
  // "bytes=500-", "500-", "-500", "0-1023": the first form reads from 500 to the end, the
  // suffix form is the last 500 bytes. Malformed values, several ranges and an end before the
  // start are ignored (the whole file is sent), as HTTP asks. The unit name is not checked.
  static ByteRange parseRange(std::string_view value);

  bool valid() const { return valid_; }
  int method() const { return method_; }
  const std::string& url() const { return url_; }
  // 10 for HTTP/1.0 (and a request line without a version), 11 otherwise.
  int version() const { return version_; }
  int64_t contentLength() const { return contentLength_; }
  const std::optional<std::string>& contentType() const { return contentType_; }
  const ByteRange& range() const { return range_; }
  int64_t rangeStart() const { return range_.start; }
  int64_t rangeEnd() const { return range_.end; }
  // The connection ends after the answer: "Connection: close", or HTTP/1.0 without keep-alive.
  bool isConnectionClose() const { return isConnectionClose_; }
  // The request carries a body (Content-Length above 0 or a transfer coding) that nobody reads.
  bool hasBody() const { return contentLength_ > 0 || chunked_; }
  // The request line as read (for the log).
  const std::string& line() const { return line_; }
  const std::vector<QHttpHeader>& headers() const { return headers_; }
  // The first header of that name (any case), or null.
  const QHttpHeader* header(std::string_view name) const;

 private:
  Status finishHeaders();

  int method_ = kMethodOther;
  std::string url_;
  int version_ = 11;
  int64_t contentLength_ = 0;
  bool contentLengthSeen_ = false;
  std::optional<std::string> contentType_;
  ByteRange range_;
  bool isConnectionClose_ = false;
  bool keepAlive_ = false;
  bool chunked_ = false;
  std::string line_;
  std::vector<QHttpHeader> headers_;
  bool valid_ = false;
};

}  // namespace mediahost
