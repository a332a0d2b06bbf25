#pragma once
// The file and content-provider senders of the streaming services. Each answers one request on
// the response's connection and returns whether the connection may stay open. Files come opened
// and sized by the caller (the mapping table keeps their descriptors between requests), except a
// growing ".ts", opened here by name; bodies go out with sendfile(2), so no file data passes
// through user space.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ContentProvider.h"
#include "QHttpResponse.h"

namespace mediahost {

class QFileSender {
 public:
  // Bytes handed to one sendfile call (a progress report follows each).
  static constexpr int64_t kSendPiece = 1 << 20;
  // A growing file that stops growing for this long has ended.
  static constexpr uint32_t kGrowWaitMs = 2000;

  // (file offset of the body's first byte, bytes of the body sent so far); called before each
  // piece and once at the end.
  using Progress = std::function<void(int64_t offset, int64_t sent)>;

  // GET of a file the caller opened (fd, left open) with the given size: the whole file (200),
  // the range (206) or 416 with "bytes */size"; size < 0 (missing, unreadable or not a regular
  // file): 404. A ".ts" file asked for whole goes to sendFileEx, which opens it by name.
  // rangeHeader: the request's Range value, empty when it has none (StreamRange rules).
  // fileOwner keeps fd open: given, and the socket sends bodies in pieces (QSocket::bodyPiece),
  // what does not fit the socket at once is left to the server as the socket's pending body.
  static bool sendFileW(QHttpResponse& response, const std::string& path, int fd, int64_t size,
                        std::string_view rangeHeader, const Progress& progress,
                        std::shared_ptr<const void> fileOwner = nullptr);
  // HEAD: the headers the same GET would get, no body; the connection closes after it (a 416
  // page keeps it open).
  static bool sendFileHeadW(QHttpResponse& response, const std::string& path, int64_t size,
                            std::string_view rangeHeader);
  // A file another program may still be writing: 200 without Content-Length, the bytes as they
  // come, until the file has not grown for kGrowWaitMs; then the connection closes.
  static bool sendFileEx(QHttpResponse& response, const std::string& path);
  // Generated content (Content-Type and Content-Length from the provider); the connection
  // closes after it, as nothing guarantees the provider's length.
  static bool sendContentProvider(QHttpResponse& response, ContentProvider& provider);

  // Sends count bytes of fd from offset; false when a send failed or the file ended early.
  static bool sendFileBytes(QSocket& socket, int fd, int64_t offset, int64_t count,
                            const Progress& progress);
};

}  // namespace mediahost
