/*
 * Answers HTTP requests with a file's bytes or a content provider's output. planFile turns a file
 * size and Range header into the status, headers and byte span that GET and HEAD share. sendFileW
 * then either sends one piece and parks the rest as a QFileBody on the socket, or sends the whole
 * span with sendFileBytes. Range-less .ts requests go to sendFileEx, which streams a file that may
 * still be growing by re-reading and reopening it. sendContentProvider streams a provider's
 * optional head, then its fixed blocks or free reads until it reports finished.
 */
#include "QFileSender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "Mediahost.h"
#include "MimeTypes.h"
#include "QHttpServer.h"
#include "StreamRange.h"
#include "beamora/base/File.h"
#include "beamora/base/TickClock.h"

namespace mediahost {
namespace {

// Stream-mode reads and growing-file reads move this much at a time.
constexpr int kReadPiece = 40960;
// A provider's block larger than this is refused (its size sizes a buffer).
constexpr int kMaxBlockSize = 16 << 20;
// How often a growing file is looked at while it does not grow.
constexpr uint32_t kGrowPollMs = 50;

// The size of a regular file, or -1 (not open, a folder, a device, ...).
int64_t regularSize(const beamora::base::UniqueFd& file) {
  struct stat st {};
  // A failing fstat counts like a non-regular file: -1.
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

beamora::base::UniqueFd openFile(const std::string& path) {
  return beamora::base::UniqueFd::Open(path.c_str(), O_RDONLY);
}

// The dot must follow the last slash: "/a/b.ts" is true, while "/a.ts/b" and "/a/b.tsx" are false.
bool isTs(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
         path.compare(dot, std::string::npos, ".ts") == 0;
}

// The headers both GET and HEAD give a file of the given size (-1: none could be opened);
// kPageSent with the page sent (or failed) otherwise. *pageResult: the page's result.
enum class Plan { kBody, kPageSent };
// When the range is neither partial nor unsatisfiable, the whole file is planned: size 1000 gives
// status 200, offset 0, count 1000.
Plan planFile(QHttpResponse& response, const std::string& path, int64_t size,
              std::string_view rangeHeader, int64_t* offset, int64_t* count, bool* pageResult) {
  if (size < 0) {
    MDH_LOG("MDH: cannot open %s as a file, answering 404", path.c_str());
    *pageResult = response.sendNotFound();
    return Plan::kPageSent;
  }
  const StreamRange range = StreamRange::resolve(rangeHeader, size);
  MDH_LOG("MDH: file %s,size=%" PRId64 ",range=%s", path.c_str(), size,
          std::string(rangeHeader).c_str());
  // Set before the range is judged, so the type is already on the response whichever answer
  // follows.
  if (const char* type = MimeTypes::forFile(path)) response.setContentType(type);
  if (range.kind == StreamRange::Kind::kUnsatisfiable) {
    *pageResult = response.sendRangeNotSatisfiable(size);
    return Plan::kPageSent;
  }
  if (range.kind == StreamRange::Kind::kPartial) {
    response.setStatus(206);
    response.setContentRange(range.start, range.end, size);
    *offset = range.start;
    *count = range.length();
  } else {
    response.setStatus(200);
    *offset = 0;
    *count = size;
  }
  // Content-Length is the planned span, not the file's size.
  response.setContentLen(*count);
  return Plan::kBody;
}

}  // namespace

bool QFileSender::sendFileBytes(QSocket& socket, int fd, int64_t offset, int64_t count,
                                const Progress& progress) {
  MDH_LOG("MDH: will send %" PRId64 " bytes", count);
  // position is advanced only through the pointer handed to sendFile; this loop itself moves only
  // sent.
  int64_t position = offset;
  int64_t sent = 0;
  while (sent < count) {
    // Here progress gets (sent, count); sendFileW wraps it to report (offset, sent) instead.
    if (progress) progress(sent, count);
    const size_t piece = static_cast<size_t>(std::min(count - sent, kSendPiece));
    const int n = socket.sendFile(fd, &position, piece);
    if (n <= 0) {
      MDH_LOG("MDH: sendfile failed (%d),return. Total bytes=%" PRId64 ",sent=%" PRId64
              ",left=%" PRId64,
              n, count, sent, count - sent);
      return false;
    }
    sent += n;
  }
  if (progress) progress(sent, count);
  return true;
}

bool QFileSender::sendFileW(QHttpResponse& response, const std::string& path, int fd, int64_t size,
                            std::string_view rangeHeader, const Progress& progress,
                            std::shared_ptr<const void> fileOwner) {
  // This branch ignores fd and size and reopens the file by path.
  if (rangeHeader.empty() && isTs(path)) {
    MDH_LOG("MDH: send .ts file by sendFileEx()!");
    return sendFileEx(response, path);
  }
  MDH_LOG("MDH: enter sendFileW,filePath=%s", path.c_str());
  int64_t offset = 0, count = 0;
  bool pageResult = false;
  if (planFile(response, path, size, rangeHeader, &offset, &count, &pageResult) ==
      Plan::kPageSent) {
    return pageResult;
  }
  if (progress) progress(offset, 0);
  if (!response.sendHeaderBefore(count)) return false;
  QSocket& socket = response.socket();
  // Parking needs an owner to keep fd open after this returns, a positive piece size and a
  // non-empty body; otherwise the span is sent here in full. A count of 0 sends nothing and only
  // reports progress.
  if (fileOwner && socket.bodyPiece() > 0 && count > 0) {
    QFileBody body(std::move(fileOwner), fd, offset, count, progress);
    // kMore and kFull move the body, sent_ included, onto the socket's pending slot, so a later
    // turn resumes where this piece stopped.
    switch (body.sendPiece(socket.socket(), socket.bodyPiece())) {
      case QFileBody::Step::kDone:
        return true;
      case QFileBody::Step::kFailed:
        return false;
      case QFileBody::Step::kMore:
      case QFileBody::Step::kFull:
        socket.pendingBody().emplace(std::move(body));
        return true;
    }
  }
  // The lambda captures offset and progress by reference, which holds because sendFileBytes
  // finishes before this function returns.
  const bool ok = sendFileBytes(
      response.socket(), fd, offset, count,
      progress ? Progress([&](int64_t, int64_t sent) { progress(offset, sent); }) : Progress());
  MDH_LOG("MDH: exit sendFileW,filePath=%s,range=%" PRId64 "-%" PRId64, path.c_str(), offset,
          offset + count - 1);
  return ok;
}

bool QFileSender::sendFileHeadW(QHttpResponse& response, const std::string& path, int64_t size,
                                std::string_view rangeHeader) {
  MDH_LOG("enter sendFileHeadW,filePath=%s", path.c_str());
  int64_t offset = 0, count = 0;
  bool pageResult = false;
  // Set before planFile, so any page it sends already carries the head-only flag.
  response.setHeadOnly(true);
  if (planFile(response, path, size, rangeHeader, &offset, &count, &pageResult) ==
      Plan::kPageSent) {
    return pageResult;
  }
  response.setConnectionClose(true);
  response.sendHeader();
  return false;
}

bool QFileSender::sendFileEx(QHttpResponse& response, const std::string& path) {
  MDH_LOG("MDH: enter sendFileEx,file=%s", path.c_str());
  beamora::base::UniqueFd file = openFile(path);
  // A missing path, a folder or a device answers 404 before any header.
  if (regularSize(file) < 0) return response.sendNotFound();
  response.setStatus(200);
  response.setConnectionClose(true);
  QHttpServer::yieldPendingWork();
  if (!response.sendHeader()) return false;

  std::vector<char> buffer(kReadPiece);
  int64_t total = 0;
  beamora::base::TickClock& clock = beamora::base::Clock();
  uint64_t idleSince = clock.NowMs();
  while (true) {
    // Reading by position total means that after a reopen the stream resumes at the same byte
    // count in the new file.
    const ssize_t n = ::pread(file.get(), buffer.data(), buffer.size(), total);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      if (!response.socket().sendOut(buffer.data(), n)) break;
      total += n;
      idleSince = clock.NowMs();
      continue;
    }
    // A read error other than EINTR ends the stream.
    if (n < 0) break;
    // At the end of what is written so far: the writer may add more, or may have replaced the
    // file; look again by name for a while before ending the answer.
    if (clock.NowMs() - idleSince >= kGrowWaitMs) break;
    clock.SleepMs(kGrowPollMs);
    beamora::base::UniqueFd again = openFile(path);
    // The descriptor is replaced only while the path still names a regular file; otherwise reading
    // goes on from the old one.
    if (regularSize(again) >= 0) file = std::move(again);
  }
  MDH_LOG("MDH: exit sendFileEx, total=%" PRId64, total);
  return false;
}

bool QFileSender::sendContentProvider(QHttpResponse& response, ContentProvider& provider) {
  char type[512] = {};
  provider.contentType(type);
  // Forced so a provider that fills all 512 bytes still leaves a terminated string.
  type[sizeof type - 1] = '\0';
  if (type[0] != '\0') response.setContentType(type);
  response.setContentLen(provider.contentLength());
  response.setStatus(200);
  response.setConnectionClose(true);
  QHttpServer::yieldPendingWork();
  if (!response.sendHeader()) return false;
  // A HEAD request stops once the headers have gone.
  if (response.headOnly()) return false;
  QSocket& socket = response.socket();

  if (provider.hasHead() == 1) {
    const char* head = provider.headData();
    const int length = provider.headLength();
    std::printf("send out head part: %d\n", length);
    if (head != nullptr && length > 0 && !socket.sendOut(head, length)) return false;
  }
  if (provider.mode() == 1) {
    const int blockSize = provider.blockSize();
    // Refused before allocating: more than 16 << 20, that is 16777216 bytes, or not positive.
    if (blockSize <= 0 || blockSize > kMaxBlockSize) {
      MDH_LOG("MDH ERROR! content provider block size %d refused", blockSize);
      return false;
    }
    std::vector<char> block(static_cast<size_t>(blockSize));
    while (!provider.finished()) {
      // Every block is sent at its full blockSize; a failed readBlock ends the stream.
      if (!provider.readBlock(block.data())) break;
      if (!socket.sendOut(block.data(), blockSize)) return false;
    }
    return false;
  }
  std::vector<char> buffer(kReadPiece);
  while (!provider.finished()) {
    // A negative read ends the stream, and a read of 0 just asks again while the provider is not
    // finished.
    const int n = provider.read(buffer.data(), kReadPiece);
    if (n < 0) break;
    if (n > kReadPiece) {
      MDH_LOG("MDH ERROR! content provider read %d bytes into %d", n, kReadPiece);
      return false;
    }
    if (n > 0 && !socket.sendOut(buffer.data(), n)) return false;
  }
  return false;
}

}  // namespace mediahost
